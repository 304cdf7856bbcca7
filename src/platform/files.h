// Stand-in for the Windows file calls the run-time was written against.
//
// Handles are small 32-bit numbers; 0xFFFFFFFF is the invalid handle.  A
// handle owns one open file description, so that the byte-range locks taken
// through it conflict with every other handle, in this process or another.
//
// Sharing modes are emulated between handles and processes: each handle
// announces its access and what it denies by holding shared open-file-
// description locks on marker bytes far above any offset a 32-bit lock or
// write can reach; an open whose access or sharing conflicts with an existing
// handle fails with ERROR_SHARING_VIOLATION (32), as on the original system.
//
// Paths: "\" is taken as "/" and a leading drive ("C:") is dropped, so texts
// built the old way still name files on this machine.
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

using Handle = u32;
inline constexpr Handle INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

// Access rights.
inline constexpr u32 GENERIC_READ = 0x80000000u;
inline constexpr u32 GENERIC_WRITE = 0x40000000u;
// Sharing.
inline constexpr u32 FILE_SHARE_READ = 0x1;
inline constexpr u32 FILE_SHARE_WRITE = 0x2;
// Dispositions.
inline constexpr u32 CREATE_NEW = 1;
inline constexpr u32 CREATE_ALWAYS = 2;
inline constexpr u32 OPEN_EXISTING = 3;
inline constexpr u32 OPEN_ALWAYS = 4;
inline constexpr u32 TRUNCATE_EXISTING = 5;
// Attributes.
inline constexpr u32 FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr u32 FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr u32 FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr u32 FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr u32 FILE_ATTRIBUTE_NORMAL = 0x80;
// Seek origins.
inline constexpr u32 FILE_BEGIN = 0;
inline constexpr u32 FILE_CURRENT = 1;
inline constexpr u32 FILE_END = 2;
inline constexpr u32 INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Error codes given by GetLastError, mapped from errno.
inline constexpr u32 ERROR_SUCCESS = 0;
inline constexpr u32 ERROR_INVALID_FUNCTION = 1;
inline constexpr u32 ERROR_FILE_NOT_FOUND = 2;
inline constexpr u32 ERROR_PATH_NOT_FOUND = 3;
inline constexpr u32 ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr u32 ERROR_ACCESS_DENIED = 5;
inline constexpr u32 ERROR_INVALID_HANDLE = 6;
inline constexpr u32 ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr u32 ERROR_NOT_SAME_DEVICE = 17;
inline constexpr u32 ERROR_NO_MORE_FILES = 18;
inline constexpr u32 ERROR_WRITE_PROTECT = 19;
inline constexpr u32 ERROR_GEN_FAILURE = 31;
inline constexpr u32 ERROR_SHARING_VIOLATION = 32;
inline constexpr u32 ERROR_LOCK_VIOLATION = 33;
inline constexpr u32 ERROR_HANDLE_EOF = 38;
inline constexpr u32 ERROR_NOT_SUPPORTED = 50;
inline constexpr u32 ERROR_FILE_EXISTS = 80;
inline constexpr u32 ERROR_INVALID_PARAMETER = 87;
inline constexpr u32 ERROR_BUFFER_OVERFLOW = 111;
inline constexpr u32 ERROR_DISK_FULL = 112;
inline constexpr u32 ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr u32 ERROR_INVALID_NAME = 123;
inline constexpr u32 ERROR_MOD_NOT_FOUND = 126;
inline constexpr u32 ERROR_PROC_NOT_FOUND = 127;
inline constexpr u32 ERROR_NEGATIVE_SEEK = 131;
inline constexpr u32 ERROR_DIR_NOT_EMPTY = 145;
inline constexpr u32 ERROR_NOT_LOCKED = 158;
inline constexpr u32 ERROR_BUSY = 170;
inline constexpr u32 ERROR_ALREADY_EXISTS = 183;
inline constexpr u32 ERROR_FILENAME_EXCED_RANGE = 206;

u32 GetLastError();
void SetLastError(u32 code);
// The Windows code for an errno value (the table of docs/platform.md).
u32 error_from_errno(int err);

Handle CreateFileA(const char* name, u32 access, u32 share, void* security, u32 disposition,
                   u32 attributes, Handle template_file);
bool CloseHandle(Handle h);
// With an OVERLAPPED, ReadFile and WriteFile transfer at its 64-bit offset
// (pread/pwrite) and leave the handle's own position alone; the call is still
// synchronous.  Without one they use and advance the handle's position.
struct OVERLAPPED {
  u32 Offset;
  u32 OffsetHigh;
};
bool ReadFile(Handle h, void* buffer, u32 count, u32* read, OVERLAPPED* overlapped);
// A disk-full write writes what fits, reports the short count, fails with 112.
bool WriteFile(Handle h, const void* buffer, u32 count, u32* written, OVERLAPPED* overlapped);
// high may be null (32-bit offsets); returns the new low 32 bits, or
// INVALID_SET_FILE_POINTER with the last error set.
u32 SetFilePointer(Handle h, i32 distance_low, i32* distance_high, u32 method);
bool SetEndOfFile(Handle h);
bool FlushFileBuffers(Handle h);
// Exclusive byte-range locks.  They conflict with locks of every other handle
// (this process's included); a handle's own overlapping request fails too, and
// UnlockFile must name a range exactly as it was locked (else 158).  An empty
// range, or one reaching the sharing markers, fails with 87.
bool LockFile(Handle h, u32 offset_low, u32 offset_high, u32 length_low, u32 length_high);
bool UnlockFile(Handle h, u32 offset_low, u32 offset_high, u32 length_low, u32 length_high);

bool DeleteFileA(const char* name);
bool MoveFileA(const char* from, const char* to);

struct FindData {
  u32 attributes;
  u64 size;
  char name[260];
};
// Wildcards * and ? in the last component; returns a search handle.
Handle FindFirstFileA(const char* pattern, FindData* data);
bool FindNextFileA(Handle search, FindData* data);
bool FindClose(Handle search);

bool CreateDirectoryA(const char* path, void* security);
bool RemoveDirectoryA(const char* path);
bool SetCurrentDirectoryA(const char* path);
// Returns the length written (without the zero), or the size needed when the
// buffer is too small, or 0 on failure.
u32 GetCurrentDirectoryA(u32 size, char* buffer);
bool GetDiskFreeSpaceA(const char* root, u32* sectors_per_cluster, u32* bytes_per_sector,
                       u32* free_clusters, u32* total_clusters);
bool GetDiskFreeSpaceExA(const char* root, u64* free_to_caller, u64* total, u64* total_free);

inline constexpr i32 STD_INPUT_HANDLE = -10;
inline constexpr i32 STD_OUTPUT_HANDLE = -11;
inline constexpr i32 STD_ERROR_HANDLE = -12;
Handle GetStdHandle(i32 which);

// Fault injection for tests (the older form of platform/file_faults.h): after `after` more
// successful calls of its kind the next one fails, and every one after it
// until the fault is cleared (kind NONE).  WRITE_ERROR: WriteFile and
// SetEndOfFile fail with 31 and write nothing; DISK_FULL: WriteFile writes
// half of what it was given and fails with 112; READ_ERROR: ReadFile fails
// with 31.
enum class FileFault { NONE, WRITE_ERROR, DISK_FULL, READ_ERROR };
void inject_file_fault(FileFault kind, long after);

// The host path a Windows-style name stands for ("\" to "/", drive dropped).
// Writes at most size bytes including the zero; returns false when it does not fit.
bool host_path(const char* name, char* out, std::size_t size);

}  // namespace xbr::platform
