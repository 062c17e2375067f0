# Sourced by the other scripts.

# Ninja where it is installed, for a folder not made yet; a folder keeps the
# generator it was made with (the README's commands and a machine without
# ninja make folders for make).
gerador() { [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1 && echo -G Ninja || true; }
