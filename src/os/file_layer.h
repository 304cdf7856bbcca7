// The file layer: every file the run-time touches (tables, memos, indexes,
// the error log) is opened, read, written, locked and closed through these
// routines, which sit directly on the platform's Windows-style file calls.
//
// The layer remembers one error code for the last failing call and offers one
// composite operation, open_search, that builds a full file name from a name,
// a default extension and the default-directory and path settings, and then
// opens or creates the file, trying each directory of the path in turn.
//
// Results are plain values: handles (INVALID_HANDLE_VALUE on failure), byte
// counts (0xFFFF on failure) and non-zero/zero for success/failure.  Nothing
// here raises an error; open_search fills an ErrorDescriptor that its caller
// raises.
//
// Names are Windows-1252 texts built the old way, with "\" between directory
// and name.  On Linux "/" is accepted wherever a separator is recognised, and
// no "\" is added after a directory that already ends in "/".
#pragma once

#include "core/types.h"
#include "core/error_descriptor.h"
#include "platform/files.h"

namespace xbr {

using platform::Handle;

// Room for a full file name, terminating zero included.
inline constexpr std::size_t FILE_NAME_SIZE = 260;
// Buffers given to split_path: the drive ("C:") and each other part (at most
// 255 characters).
inline constexpr std::size_t SPLIT_DRIVE_SIZE = 3;
inline constexpr std::size_t SPLIT_PART_SIZE = 256;

// Open mode bits of file_open and open_search.
inline constexpr u16 FO_WRITE = 0x0001;       // write only
inline constexpr u16 FO_READWRITE = 0x0002;   // read and write; neither bit: read only
inline constexpr u16 FO_DENYREAD = 0x0010;    // no read sharing
inline constexpr u16 FO_EXCLUSIVE = 0x0020;   // neither read nor write sharing
inline constexpr u16 FO_SHARED = 0x0040;      // full sharing (also the default)
inline constexpr u16 FO_TABLE = 0x0080;       // accepted and ignored
inline constexpr u16 FO_CREATE = 0x0100;      // open_search: create instead of open
inline constexpr u16 FO_APPEND = 0x0200;      // open_search: open or create, then seek to the end
inline constexpr u16 FO_FORCEEXT = 0x0800;    // open_search: always apply the default extension
inline constexpr u16 FO_SEARCH = 0x1000;      // open_search: use the default directory and path

// File attributes of file_create (0 = normal).
inline constexpr u16 FA_READONLY = 0x01;
inline constexpr u16 FA_HIDDEN = 0x02;
inline constexpr u16 FA_SYSTEM = 0x04;

struct FileLayerState {
  u16 last_error;    // code of the last failing call, 0 after a success
  u16 close_failed;  // 0xFFFF after a failed close, otherwise 0
  char candidate[FILE_NAME_SIZE];  // last full name built by open_search
  char base_name[FILE_NAME_SIZE];  // name without the searched directory
};
extern FileLayerState file_layer;

// Platform access and sharing for an open mode.
u32 open_access(u16 mode);
u32 open_sharing(u16 mode);

// Creates (or empties) a file for reading and writing with full sharing.
Handle file_create(const char* name, u16 attributes);
// Opens an existing file with the access and sharing of mode.
Handle file_open(const char* name, u16 mode);
bool file_close(Handle h);
// Bytes read, or 0xFFFF with the last error set.
u16 file_read(Handle h, void* buffer, u16 count);
// Count 0 cuts the file at the current position (result 0).  Otherwise the
// bytes written; a full disk gives a short count with the last error 0; any
// other failure 0xFFFF with the last error set.
u16 file_write(Handle h, const void* buffer, u16 count);
// Origin 0 start, 1 current, 2 end; the new position or 0xFFFFFFFF.
u32 file_seek(Handle h, i32 offset, u16 origin);

// Transfers at a 64-bit offset with 32-bit counts, for the tables: the
// handle's position is left alone.  The bytes moved, or kTransferFailed with
// the last error set; a full disk gives a short count with the last error 0,
// as file_write does.
inline constexpr u32 kTransferFailed = 0xFFFFFFFFu;
u32 file_read_at(Handle h, u64 offset, void* buffer, u32 count);
u32 file_write_at(Handle h, u64 offset, const void* buffer, u32 count);
// The file's size in bytes, or kNoFileSize with the last error set.
inline constexpr u64 kNoFileSize = ~u64{0};
u64 file_size(Handle h);
// Cuts (or extends) the file to size bytes.
bool file_set_size(Handle h, u64 size);
// Locks, or with unlock non-zero unlocks, a 32-bit byte range.
bool file_lock(Handle h, u32 offset, u32 length, u16 unlock);
// Everything written through h is with the operating system once written;
// a commit also syncs it to disk (FlushFileBuffers), unless XBR_COMMIT_SYNC=0
// was in the environment at start.  A failed sync sets the last error.
bool file_commit(Handle h);
bool file_delete(const char* name);
bool file_rename(const char* from, const char* to);
// 0xFFFF after a failed close, otherwise the last error.
u16 file_last_error();

// Splits a path into drive ("C:"), directory (with its final separator),
// name and extension (with its "."); each output may be null and otherwise
// needs SPLIT_DRIVE_SIZE or SPLIT_PART_SIZE bytes.
void split_path(const char* path, char* drive, char* dir, char* name, char* ext);

// Builds the full name and opens or creates the file as the mode says,
// searching the default directory and the path list for a bare name.  On
// failure with a descriptor, fills its generic code (20 creating, 21
// opening), OS code, tries and file name (the first candidate).
Handle open_search(const char* name, const char* default_ext, u16 mode, const char* path_list,
                   ErrorDescriptor* descriptor);

// Directory calls: 1 on success; failure sets the last error 0xFFFF.
u16 dir_make(const char* path);
u16 dir_remove(const char* path);
u16 dir_change(const char* path);
// Changes to the root of the drive with this letter; returns the last error.
u16 drive_change(char letter);
// The current directory into out (FILE_NAME_SIZE bytes); the empty text and
// last error 0xFFFF on failure.  Returns out.
char* current_directory(char* out);
// First character of the current directory, upper-cased (0 when unknown).
char current_drive();
// Whether a file of this name (trailing blanks ignored) exists.
bool file_exists(const char* name);
// The computer name into out (COMPUTER_NAME_SIZE bytes), padded with blanks
// to 15 characters.  Returns out.
inline constexpr std::size_t COMPUTER_NAME_SIZE = 33;
char* computer_name(char* out);
// Free bytes for the caller on drive n (0 current, 1 A, 2 B ...), or -1.
double disk_free(u16 drive);

}  // namespace xbr
