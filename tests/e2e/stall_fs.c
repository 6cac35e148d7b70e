// SPDX-License-Identifier: MIT
// A pass-through file system for the tests of a file system that stops
// answering: `fs2edit_stall_fs BACKING MOUNTPOINT` mounts BACKING at
// MOUNTPOINT and serves every request from one thread in the foreground, so
// that a SIGSTOP to it leaves every request on the mount waiting, as an NFS
// server that went away or a stalled FUSE daemon does, until SIGCONT.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

// Serves a mounted directory by passing file-system requests on to the matching calls on files
// under backing. main() fills backing once, before fuse_main() starts calling the handlers in the
// operations table, and they only read it. Handlers that work by path build the real one with
// REAL, while open_() and create_() leave a descriptor in fi->fh that later requests on the open
// file use. Failures go back as a negative errno.
static char backing[PATH_MAX];

// The path under BACKING of a path on the mount; NULL when too long.
static const char* real(const char* path, char* buffer) {
  // snprintf() returns the length the whole path needs, without the final NUL, so a result equal
  // to PATH_MAX is already cut short. Paths on the mount begin with "/", so "/tmp/back" and
  // "/cave1" join without a separator.
  if (snprintf(buffer, PATH_MAX, "%s%s", backing, path) >= PATH_MAX) return NULL;
  return buffer;
}

// Declares a buffer and a pointer in the caller's scope and may return from the caller. Use it as
// a statement of its own, before anything is opened that the early return would leak, and with a
// different name each time, as rename_() does with f and t.
#define REAL(name, path)                       \
  char name##Buffer[PATH_MAX];                 \
  const char* name = real(path, name##Buffer); \
  if (name == NULL) return -ENAMETOOLONG

// Reads errno right after the call passed as the argument. Any non-negative value becomes 0, so
// handlers that must return a length or count do not use it.
static int result(int value) { return value < 0 ? -errno : 0; }

static void* init(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  // Makes the inode numbers filled in by getattr() and readdir_() the ones reported, instead of
  // numbers made up by the library.
  config->use_ino = 1;
  // Every request goes to the daemon, none is answered from a cache.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return NULL;
}

// With an open file the descriptor is used, which still works after the file was renamed or
// removed. By path, lstat() describes a symbolic link itself, not its target.
static int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fstat((int)fi->fh, st));
  REAL(p, path);
  return result(lstat(p, st));
}

// The trailing underscore keeps the handler apart from the C library function of the same name
// that it calls.
static int readlink_(const char* path, char* buffer, size_t size) {
  REAL(p, path);
  // readlink() adds no NUL, so one byte is kept back for it: with a size of 10, at most 9
  // characters are copied and the NUL lands at index 9 or before.
  const ssize_t length = readlink(p, buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

// Hands over the whole directory in one call. Passing 0 as the offset to fill leaves the buffering
// to the library, which is why the incoming offset can be ignored.
static int readdir_(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                    struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  REAL(p, path);
  DIR* dir = opendir(p);
  if (dir == NULL) return -errno;
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = entry->d_ino;
    // Turns the entry's type into the file-type bits of a mode: DT_DIR, 4, becomes 040000. No
    // permission bits are set.
    st.st_mode = (mode_t)(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, 0) != 0) break;
  }
  closedir(dir);
  return 0;
}

static int mkdir_(const char* path, mode_t mode) {
  REAL(p, path);
  return result(mkdir(p, mode));
}
static int unlink_(const char* path) {
  REAL(p, path);
  return result(unlink(p));
}
static int rmdir_(const char* path) {
  REAL(p, path);
  return result(rmdir(p));
}
// The target is stored exactly as given; only the link's own path is moved under backing.
static int symlink_(const char* target, const char* path) {
  REAL(p, path);
  return result(symlink(target, p));
}
// renameat2() is used so that flags such as RENAME_NOREPLACE reach the backing file system instead
// of being dropped.
static int rename_(const char* from, const char* to, unsigned int flags) {
  REAL(f, from);
  REAL(t, to);
  return result(renameat2(AT_FDCWD, f, AT_FDCWD, t, flags));
}
static int link_(const char* from, const char* to) {
  REAL(f, from);
  REAL(t, to);
  return result(link(f, t));
}
static int chmod_(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fchmod((int)fi->fh, mode));
  REAL(p, path);
  return result(chmod(p, mode));
}
static int chown_(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fchown((int)fi->fh, uid, gid));
  REAL(p, path);
  return result(lchown(p, uid, gid));
}
static int truncate_(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi != NULL) return result(ftruncate((int)fi->fh, size));
  REAL(p, path);
  return result(truncate(p, size));
}
static int utimens_(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  if (fi != NULL) return result(futimens((int)fi->fh, times));
  REAL(p, path);
  return result(utimensat(AT_FDCWD, p, times, AT_SYMLINK_NOFOLLOW));
}
static int open_(const char* path, struct fuse_file_info* fi) {
  REAL(p, path);
  const int fd = open(p, fi->flags);
  if (fd < 0) return -errno;
  // The descriptor belongs to this open file until release_() closes it.
  fi->fh = (uint64_t)fd;
  return 0;
}
static int create_(const char* path, mode_t mode, struct fuse_file_info* fi) {
  REAL(p, path);
  const int fd = open(p, fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}
static int read_(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  // pread() takes the offset from the request, so the descriptor's own position plays no part. A
  // short count, or 0 at the end of the file, is passed on as it is.
  const ssize_t count = pread((int)fi->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}
static int write_(const char* path, const char* buffer, size_t size, off_t offset,
                  struct fuse_file_info* fi) {
  (void)path;
  const ssize_t count = pwrite((int)fi->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}
static int statfs_(const char* path, struct statvfs* st) {
  REAL(p, path);
  return result(statvfs(p, st));
}
static int release_(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}
static int fsync_(const char* path, int dataOnly, struct fuse_file_info* fi) {
  (void)path;
  return result(dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}
static int setxattr_(const char* path, const char* name, const char* value, size_t size, int flags) {
  REAL(p, path);
  return result(lsetxattr(p, name, value, size, flags));
}
static int getxattr_(const char* path, const char* name, char* value, size_t size) {
  REAL(p, path);
  // A size of 0 asks only for the length needed; lgetxattr() follows the same convention, so the
  // request passes through unchanged.
  const ssize_t length = lgetxattr(p, name, value, size);
  return length < 0 ? -errno : (int)length;
}
static int listxattr_(const char* path, char* list, size_t size) {
  REAL(p, path);
  const ssize_t length = llistxattr(p, list, size);
  return length < 0 ? -errno : (int)length;
}
static int removexattr_(const char* path, const char* name) {
  REAL(p, path);
  return result(lremovexattr(p, name));
}

static const struct fuse_operations operations = {
    .init = init,
    .getattr = getattr,
    .readlink = readlink_,
    .readdir = readdir_,
    .mkdir = mkdir_,
    .unlink = unlink_,
    .rmdir = rmdir_,
    .symlink = symlink_,
    .rename = rename_,
    .link = link_,
    .chmod = chmod_,
    .chown = chown_,
    .truncate = truncate_,
    .utimens = utimens_,
    .open = open_,
    .create = create_,
    .read = read_,
    .write = write_,
    .statfs = statfs_,
    .release = release_,
    .fsync = fsync_,
    .setxattr = setxattr_,
    .getxattr = getxattr_,
    .listxattr = listxattr_,
    .removexattr = removexattr_,
};

int main(int argc, char* argv[]) {
  // realpath() makes backing absolute, so a later change of working directory does no harm. It
  // also fails for a BACKING that does not exist, which ends in the usage line too.
  if (argc != 3 || realpath(argv[1], backing) == NULL) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
    return 2;
  }
  // "-f" keeps the serving process the one that was started, so its pid is the one to stop, and
  // "-s" serves with a single thread. The count of 6 below leaves out the closing NULL.
  char* fuseArgs[] = {argv[0], "-f", "-s", "-o", "fsname=fs2edit-stall", argv[2], NULL};
  return fuse_main(6, fuseArgs, &operations, NULL);
}
