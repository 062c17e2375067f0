#!/usr/bin/env bash
# The real pacotim as a screen reader meets it: AT-SPI in a private D-Bus
# session, under a private Xvfb (acessibilidade_atspi.py says what it checks).
# Usage: acessibilidade_xvfb.sh PACOTIM
set -euo pipefail
pacotim=$(realpath "$1")
# Debian's pyatspi is for the system's python, whatever python3 comes first.
python=
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c 'import pyatspi' 2>/dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "python3-pyatspi em falta"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session em falta"; exit 77; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core em falta"; exit 77; }
. "$(dirname "$0")/xvfb_comum.sh"

sessao_x
export HOME=$t/casa XDG_RUNTIME_DIR=$t/run XDG_CONFIG_HOME=$t/casa/.config
mkdir -p "$HOME" "$t/run"
chmod 700 "$t/run"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
# The bus and the AT-SPI registry it starts end with the session.
timeout 80 dbus-run-session -- "$python" -u "$(dirname "$0")/acessibilidade_atspi.py" "$pacotim" "$t" 2> >(grep -v -e 'fd limit' -e '^dbus-daemon' -e 'SpiRegistry daemon' >&2)
