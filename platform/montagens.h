// The drive list on Linux: the places a file manager offers, from the
// kernel's table of the mounts this process sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pacotim::plataforma {

// From the text of /proc/self/mountinfo and the home folder: "/", the home
// folder, then, sorted, the mount points a file manager shows:
//  - anything mounted below /media, /run/media or the home folder;
//  - a block device, a network share or a user's FUSE mount below /mnt or
//    on a folder of the root of its own (/dados);
// never a pseudo or in-memory file system (proc, sysfs, tmpfs, cgroup...),
// a layered or packed one (overlay, squashfs), a desktop portal, a point in
// the system's own folders (/boot, /dev, /proc, /run, /snap, /sys, /usr,
// /var, ...) or in a hidden folder, nor a bind mount of a folder. Of two
// mounts on one point the later, which hides the other, decides. Reads
// nothing: a table and a home folder give the same list anywhere.
std::vector<std::string> UnidadesMontadas(std::string_view mountinfo, std::string_view casa);

#ifndef _WIN32
// UnidadesMontadas of this process's /proc/self/mountinfo and $HOME, less
// the folders the user cannot enter and read; "/" always.
std::vector<std::string> UnidadesMontadasAqui();
#endif

}  // namespace pacotim::plataforma
