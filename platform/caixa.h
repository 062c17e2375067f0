// Whether a folder takes names that differ only in letter case for one
// file, found out by reading alone.
#pragma once

#include <string>

namespace pacotim::plataforma {

enum class Caixa {
    Distinta,      // "a" and "A" are two entries
    Ignorada,      // "a" and "A" name one entry
    Desconhecida,  // nothing told; callers take it as Ignorada, the safe side
};

// Nothing is created, changed or removed in the folder. The evidence, in
// order; the first that tells is the answer:
// 1. An entry already in the folder whose name is UTF-8 with an ASCII
//    letter, looked up again with those letters in the other case, links not
//    followed: nothing under that spelling means Distinta; the same entry
//    (device and inode, or volume and file index; a file only when it has
//    one link) means Ignorada. Another entry there, or a file with more
//    links, tells nothing (FUSE and CIFS may number one file twice). A few
//    entries are tried.
// 2. Linux: the folder's casefold attribute (FS_IOC_GETFLAGS, FS_CASEFOLD_FL)
//    set means Ignorada. Then the file system type (statfs): FAT, exFAT,
//    CIFS/SMB and HFS are Ignorada; ext2/3/4, F2FS, tmpfs and bcachefs, whose
//    folders that ignore case carry that attribute, are Distinta when the
//    attribute could be read; XFS, Btrfs, overlayfs, ramfs and ReiserFS are
//    Distinta (an XFS made case-insensitive as a whole is not told apart).
//    Any other (NTFS, FUSE, NFS, ZFS, 9p, ...) is Desconhecida.
//    Other POSIX systems: pathconf(_PC_CASE_SENSITIVE) where they have it.
//    Windows: the folder's case-sensitivity flag (FILE_CASE_SENSITIVE_INFO);
//    Ignorada where the flag is clear or cannot be read.
// A folder that cannot be listed gets only what 2 tells; one that cannot be
// opened at all is Desconhecida (POSIX) or Ignorada (Windows).
Caixa CaixaDaPasta(const std::string& pasta);

}  // namespace pacotim::plataforma
