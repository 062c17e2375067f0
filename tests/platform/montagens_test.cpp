#include "platform/montagens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/comum/ficheiros_teste.h"

namespace pacotim::plataforma {
namespace {

using Lista = std::vector<std::string>;

// A desktop as a file manager's user has it: the kernel's views, a separate
// /home, /boot and /boot/efi, snaps, the desktop's portals, removable media
// (one with a space in its name), a container engine, a sandbox under /mnt
// with the system's /usr bound into it, a chroot's /proc and a bind of a
// home into it, an NFS share, sshfs in the home folder, a disk under /mnt
// and one on a folder of the root, an AppImage, a package's image under
// /media, disks on /opt, /var and in the chroot.
constexpr const char kSecretaria[] =
    R"(22 28 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw
23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:13 - proc proc rw
24 28 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8012345k,mode=755
25 24 0:23 / /dev/pts rw,nosuid,noexec,relatime shared:3 - devpts devpts rw,gid=5,mode=620
26 28 0:24 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1608052k,mode=755
28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro
29 24 0:26 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw,inode64
30 26 0:27 / /run/lock rw,nosuid,nodev,noexec,relatime shared:6 - tmpfs tmpfs rw,size=5120k
31 22 0:28 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:8 - cgroup2 cgroup2 rw,nsdelegate
33 22 0:30 / /sys/firmware/efi/efivars rw,nosuid,nodev,noexec,relatime shared:10 - efivarfs efivarfs rw
35 23 0:32 / /proc/sys/fs/binfmt_misc rw,relatime shared:12 - autofs systemd-1 rw,fd=30,direct
36 24 0:20 / /dev/mqueue rw,nosuid,nodev,noexec,relatime shared:14 - mqueue mqueue rw
37 24 0:33 / /dev/hugepages rw,relatime shared:15 - hugetlbfs hugetlbfs rw,pagesize=2M
40 22 0:34 / /sys/fs/fuse/connections rw,nosuid,nodev,noexec,relatime shared:18 - fusectl fusectl rw
59 28 259:4 / /boot rw,relatime shared:30 - ext4 /dev/nvme0n1p4 rw
60 59 259:1 / /boot/efi rw,relatime shared:31 - vfat /dev/nvme0n1p1 rw,fmask=0077,dmask=0077
61 28 259:3 / /home rw,relatime shared:33 - ext4 /dev/nvme0n1p3 rw
62 28 7:0 / /snap/core22/1380 ro,nodev,relatime shared:35 - squashfs /dev/loop0 ro,errors=continue
63 28 7:1 / /snap/firefox/4848 ro,nodev,relatime shared:37 - squashfs /dev/loop1 ro,errors=continue
64 26 0:45 / /run/user/1000 rw,nosuid,nodev,relatime shared:500 - tmpfs tmpfs rw,mode=700,uid=1000
65 64 0:46 / /run/user/1000/doc rw,nosuid,nodev,relatime shared:520 - fuse.portal portal rw,user_id=1000
66 64 0:47 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:540 - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000
70 28 8:17 / /media/ana/PEN\040USB rw,nosuid,nodev,relatime shared:600 - vfat /dev/sdb1 rw,uid=1000
71 28 11:0 / /media/cdrom0 ro,nosuid,nodev,noexec,relatime shared:610 - iso9660 /dev/sr0 ro
72 26 8:33 / /run/media/ana/DADOS rw,nosuid,nodev,relatime shared:620 - exfat /dev/sdc1 rw,uid=1000
73 28 0:50 / /var/lib/docker/overlay2/3f1c9a/merged rw,relatime shared:700 - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/AB
74 26 0:4 net:[4026532731] /run/docker/netns/5a0c rw shared:710 - nsfs nsfs rw
75 28 0:51 / /mnt/nas rw,relatime shared:720 - nfs4 nas.local:/exportar/fotos rw,vers=4.2,addr=192.0.2.7
76 61 0:52 / /home/ana/servidor rw,nosuid,nodev,relatime shared:730 - fuse.sshfs ana@servidor:/srv/dados rw,user_id=1000
77 28 259:2 /usr /mnt/caixa/usr ro,relatime shared:740 - ext4 /dev/nvme0n1p2 rw
78 28 0:53 / /mnt/caixa/tmp rw shared:750 - tmpfs tmpfs rw
79 28 0:54 / /mnt/caixa/dev/shm rw - tmpfs tmpfs rw
80 28 0:55 / /srv/chroot/bookworm/proc rw - proc proc rw
81 28 259:3 /ana /srv/chroot/bookworm/home/ana rw - ext4 /dev/nvme0n1p3 rw
82 61 0:56 / /home/ana/.cache/doc rw - fuse.portal portal rw
83 28 8:49 / /mnt/copias rw,relatime - ext4 /dev/sdd1 rw
84 28 8:50 / /dados rw - xfs /dev/sdd2 rw
85 28 0:57 / /tmp rw - tmpfs tmpfs rw
86 61 0:58 / /home/ana/Privado rw - ecryptfs /home/ana/.Privado rw
87 28 0:59 / /tmp/.mount_Editor rw - fuse.Editor Editor.AppImage ro
88 28 7:2 / /media/ana/imagem rw - squashfs /dev/loop2 ro
89 28 8:51 / /opt rw - ext4 /dev/sdd3 rw
90 28 8:52 / /var/lib/maquinas rw - ext4 /dev/sdd4 rw
91 28 8:53 / /srv/chroot/bookworm rw - ext4 /dev/sdd5 rw)";
const Lista kMostradas = {
    "/dados",      "/home/ana/servidor", "/media/ana/PEN USB",  "/media/cdrom0",
    "/mnt/copias", "/mnt/nas",           "/run/media/ana/DADOS"};

TEST(UnidadesMontadas, UmaSecretariaMostraOQueOGestorDeFicheirosMostra) {
    Lista esperadas = {"/", "/home/ana"};
    esperadas.insert(esperadas.end(), kMostradas.begin(), kMostradas.end());
    EXPECT_EQ(UnidadesMontadas(kSecretaria, "/home/ana"), esperadas);
    // Each line alone gives at most its own entry, after "/" and the home
    // folder: no line is shown or hidden by another.
    Lista sozinhas;
    std::istringstream linhas(kSecretaria);
    for (std::string linha; std::getline(linhas, linha);) {
        const Lista r = UnidadesMontadas(linha, "/home/ana");
        ASSERT_GE(r.size(), 2u) << linha;
        ASSERT_LE(r.size(), 3u) << linha;
        EXPECT_EQ(r[0], "/");
        EXPECT_EQ(r[1], "/home/ana");
        if (r.size() == 3) sozinhas.push_back(r[2]);
    }
    std::sort(sozinhas.begin(), sozinhas.end());
    EXPECT_EQ(sozinhas, kMostradas);
}

TEST(UnidadesMontadas, OLugarDecideQuemAMostra) {
    struct Caso {
        const char* ponto;
        const char* tipo;
        const char* origem;
        bool mostrada;
    };
    // Below /media, /run/media and the home folder, any file system a user
    // keeps files on; below /mnt and at the root, only a disk, a share or a
    // user's FUSE mount.
    const Caso casos[] = {
        {"/media/ana/telefone", "fuse.jmtpfs", "jmtpfs", true},
        {"/home/ana/disco", "ext4", "/dev/sde1", true},
        {"/home/ana/nuvem", "fuse.rclone", "nuvem:", true},
        {"/mnt/nuvem", "fuse.rclone", "nuvem:", true},
        {"/mnt/windows", "fuseblk", "/dev/sda3", true},
        {"/mnt/partilha", "cifs", "//servidor/partilha", true},
        {"/mnt/c", "9p", "C:\\134", true},
        {"/mnt/imagem", "ext4", "/dev/loop4", false},
        {"/mnt/ram", "ext2", "/dev/ram0", false},
        {"/mnt/x/y", "ext4", "/dev/sde2", true},
        {"/dados/fotos", "ext4", "/dev/sde3", false},
        {"/home/anabela/disco", "ext4", "/dev/sde4", false},
        {"/media", "ext4", "/dev/sde5", false},
        {"/mnt", "nfs", "nas:/x", false},
        {"/home", "nfs", "nas:/home", false},
        {"/run/media", "tmpfs", "tmpfs", false},
        {"/run/utilizador/disco", "ext4", "/dev/sde6", false},
        {"/media/ana/.oculto", "vfat", "/dev/sde7", false},
        {"/mnt/.snapshots", "btrfs", "/dev/sde8", false},
        {"/usr/local", "ext4", "/dev/sde9", false},
    };
    for (const Caso& c : casos) {
        const std::string linha =
            std::string("100 28 8:1 / ") + c.ponto + " rw - " + c.tipo + " " + c.origem + " rw";
        Lista esperada = {"/", "/home/ana"};
        if (c.mostrada) esperada.push_back(c.ponto);
        EXPECT_EQ(UnidadesMontadas(linha, "/home/ana"), esperada) << linha;
    }
}

TEST(UnidadesMontadas, LigacoesSubvolumesEPontosMontadosDeNovo) {
    const std::string casa = "/home/ana";
    const auto Uma = [&](const std::string& texto) { return UnidadesMontadas(texto, casa); };
    // A btrfs subvolume mounted whole is its own place; a folder of one,
    // bound elsewhere, is not.
    EXPECT_EQ(Uma("50 28 0:40 /@arquivo /mnt/arquivo rw - btrfs /dev/sdf1 "
                  "rw,space_cache=v2,subvolid=260,subvol=/@arquivo"),
              (Lista{"/", casa, "/mnt/arquivo"}));
    EXPECT_EQ(Uma("51 28 0:40 /@arquivo/2024 /mnt/ano rw - btrfs /dev/sdf1 "
                  "rw,subvolid=260,subvol=/@arquivo"),
              (Lista{"/", casa}));
    EXPECT_EQ(
        Uma("52 28 0:40 /@home/ana/fotos /home/ana/fotos rw - btrfs /dev/sdf1 rw,subvol=/@home"),
        (Lista{"/", casa}));
    // Of two mounts on one point the later decides, and the point counts once.
    const std::string pen = "60 28 8:17 / /media/ana/PEN rw - vfat /dev/sdb1 rw\n";
    const std::string tapada = "61 60 0:70 / /media/ana/PEN rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(Uma(pen + tapada), (Lista{"/", casa}));
    EXPECT_EQ(Uma(tapada + pen), (Lista{"/", casa, "/media/ana/PEN"}));
    EXPECT_EQ(Uma(pen + pen), (Lista{"/", casa, "/media/ana/PEN"}));
}

TEST(UnidadesMontadas, APastaPessoalEOTextoDaTabela) {
    const std::string disco = "70 28 8:17 / /media/ana/PEN rw - vfat /dev/sdb1 rw";
    // The home folder once, second, however it is written, and also when it
    // is itself a mount point; none when there is none.
    EXPECT_EQ(UnidadesMontadas(disco, "/home/ana/"), (Lista{"/", "/home/ana", "/media/ana/PEN"}));
    EXPECT_EQ(
        UnidadesMontadas(disco + "\n71 28 0:52 / /home/ana rw - nfs4 nas:/ana rw", "/home/ana"),
        (Lista{"/", "/home/ana", "/media/ana/PEN"}));
    EXPECT_EQ(UnidadesMontadas(disco, ""), (Lista{"/", "/media/ana/PEN"}));
    EXPECT_EQ(UnidadesMontadas(disco, "/"), (Lista{"/", "/media/ana/PEN"}));
    EXPECT_EQ(UnidadesMontadas(disco, "relativa"), (Lista{"/", "/media/ana/PEN"}));
    // The root of a mount table with a sandbox's /mnt in it.
    EXPECT_EQ(UnidadesMontadas("", "/root"), (Lista{"/", "/root"}));
    // Escapes: space, tab, newline and backslash in a point; a stray
    // backslash is kept.
    EXPECT_EQ(UnidadesMontadas(
                  "1 2 8:1 / /media/a\\040b\\011c\\012d\\134e\\9 rw - vfat /dev/sdb1 rw", ""),
              (Lista{"/", "/media/a b\tc\nd\\e\\9"}));
    // Lines that are not whole are passed over; tags before "-" are not
    // fields; the last line counts without its newline.
    EXPECT_EQ(UnidadesMontadas("lixo\n1 2 8:1 / /media/x rw - vfat\n"
                               "3 2 8:2 / /media/sem_traco rw vfat /dev/sdc1 rw\n"
                               "\n"
                               "4 2 8:3 / /media/y rw shared:1 master:2 - vfat /dev/sdd1 rw\n"
                               "5 2 8:4 / /media/z rw - vfat /dev/sde1 rw",
                               ""),
              (Lista{"/", "/media/y", "/media/z"}));
}

#ifndef _WIN32
class UnidadesMontadasAqui : public teste::PastaTemporaria {};

TEST_F(UnidadesMontadasAqui, ARaizAPastaPessoalESoPastasQueSeLeem) {
    const char* antes = std::getenv("HOME");
    const std::string casaAntes = antes ? antes : "";
    const std::string casa = plataforma::TextoFs(pasta_);
    ::setenv("HOME", casa.c_str(), 1);
    const Lista r = plataforma::UnidadesMontadasAqui();
    ::setenv("HOME", (casa + "/nao-existe").c_str(), 1);
    const Lista semCasa = plataforma::UnidadesMontadasAqui();
    if (antes)
        ::setenv("HOME", casaAntes.c_str(), 1);
    else
        ::unsetenv("HOME");

    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0], "/");
    EXPECT_EQ(r[1], casa);
    for (const std::string& u : r) {
        for (const char* sistema : {"/proc", "/sys", "/dev", "/run/user", "/snap", "/boot"})
            EXPECT_FALSE(u == sistema || u.starts_with(std::string(sistema) + "/")) << u;
        EXPECT_TRUE(std::filesystem::is_directory(u)) << u;
    }
    // A home folder that is not there is left out; the rest stays.
    Lista semEla = r;
    semEla.erase(semEla.begin() + 1);
    EXPECT_EQ(semCasa, semEla);
}
#endif

}  // namespace
}  // namespace pacotim::plataforma
