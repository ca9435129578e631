// The backup reader: walks a Microsoft Tape Format backup once, finds every backup set
// ("SSET" block) and the SQL data stream ("MQDA") that holds each set's database pages,
// and lists one CBackupSet per data stream under "1", "2", ...
//
// Tape structures read (little-endian; offsets from the start of the 8192-byte window
// read at a block's first byte):
//   block header   0  4  type ("SSET", "MSDA")
//                  4  4  block attributes, must be 0
//                  8  2  offset of the first stream header in the block
//   SSET          52  4  set attributes: 4 = full backup, 8 = differential
//                 62  2  data set number
//                 64  4  tape address (WORD size, WORD offset) of the set name
//                 72  4  tape address of the password
//                 76  4  tape address of the user name
//                 88  5  media write date, packed big-endian bit fields
//                 93  1  software major version (8 = SQL Server 2000 ... 11 = 2012)
//                 94  1  software minor version (50 for 2008 R2)
//                100 16  backup set identity (a GUID; a differential names its base's)
//   TAPE stream   the first stream of the tape header ("RAID"): the media set identity
//                 (16 bytes), then at 20, 22, 24 the media family count, the media sequence
//                 number and the family's number: a backup written to several files at once
//                 has one family per file
//   MQCI stream   in the block before the set's data ("SCIN" record): flags at 8 (0x800 a
//                 differential), tape addresses relative to the record of the database name
//                 (104) and the server name (108), the differential base's set identity (272)
//   A set's data block is "MSDA" (database pages); a log backup's is "MSTL" (log records,
//   no pages), which is the only way to tell one: its SSET attributes read as a full one's.
//   stream header  0  4  stream id ("APAD" pad, "MQDA" SQL data), 22 bytes in all
//                  6  2  media format attributes; 4 refuses the stream
//                  8  8  stream length
//
// Damaged backups are expected: every window read is bounded, stream lengths and
// offsets are clamped to the file, and the walk only ever moves forward.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/files.h"
#include "platform/timeutil.h"
#include "platform/types.h"

// One SQL data stream as it lies in the backup file.
struct DataStreamInfo {
  UINT64 nOffset = 0;        // file position of the first data byte
  UINT64 nLength = 0;        // data bytes the file holds
  UINT64 nDeclaredLength = 0;  // data bytes the stream header declares; more than nLength
                               // when the file ends inside the stream
  UINT64 nLogicalStart = 0;  // range of this stream when the recorded streams are laid end to end
  UINT64 nLogicalEnd = 0;
  DataStreamInfo* pNext = nullptr;  // always null
};

// A backup set's or media set's identity as the tape stores it; all zero when not read.
using BackupGuid = std::array<BYTE, 16>;
bool IsNullGuid(const BackupGuid& guid);
// "2a7c80eb-b664-4423-8ee0-e8581806c69a", as SQL Server shows it.
std::string GuidText(const BackupGuid& guid);

class CBackupSet {
 public:
  enum Type { kFull = 1, kDifferential = 2, kLog = 3 };

  CBackupSet() = default;

  UINT64 m_nPosition = 0;  // file position of the SSET block
  int m_nFirstPage = 0;    // range in the reader's running page numbering
  int m_nLastPage = 0;
  int m_nPages = 0;        // full: pages of its stream; differential: running total
  int m_nBackupType = 1;   // 1 full, 2 differential, 3 log (listed, never scanned: no stream)
  int m_nBaseStream = 0;   // differential: stream number of the latest full backup
  WORD m_wSetNumber = 0;
  BYTE m_nSoftwareMajor = 0;  // version of the software that wrote the set; 0 when unknown
  BYTE m_nSoftwareMinor = 0;
  // Texts from the SSET block's tape addresses, as UTF-8. A block
  // without the text gives "", so every reader can use them as they are.
  CString m_pszName;
  CString m_pszPassword;
  CString m_pszUser;
  DataStreamInfo* m_pStream = nullptr;  // owned by the reader
  SYSTEMTIME m_tmWritten;               // day of week and milliseconds stay 0
  BackupGuid m_guidSet{};               // this set's identity
  BackupGuid m_guidDifferentialBase{};  // a differential: the identity of the full set it is read over
  CString m_strDatabase;                // as the set's header names it; "" when not read
  UINT64 m_nDataBytes = 0;              // bytes its data stream declares: pages, or a log's records
  CString m_strServer;
};

class CBackupReader {
 public:
  static constexpr size_t kWindowSize = 8192;
  enum SeekOrigin { begin, current, end };

  CBackupReader() = default;
  ~CBackupReader();
  CBackupReader(const CBackupReader&) = delete;
  CBackupReader& operator=(const CBackupReader&) = delete;

  // Walks the backup at path; afterwards m_nStreamCount is the number of sets and
  // m_mapSets lists them. An unopenable file logs and lists nothing.
  void ReadDataSets(const char* path);
  // The same walk over bytes in memory, as if they were the whole file.
  void ReadDataSets(const BYTE* data, size_t size);

  // Only the tape header of the file at path: its media set and family facts (above), without
  // walking its sets. False when the file has no tape header.
  bool ReadMediaFamily(const char* path);

  // The listed set with this 1-based number, or null.
  CBackupSet* GetSet(int number) const;

  CSourceFile* m_pFile = nullptr;  // the open file during ReadDataSets
  int m_nFirstPage = 0;
  int m_nLastPage = 0;             // last page number given out so far
  int m_nSetCount = 0;             // SSET blocks read
  int m_nFullStream = 0;           // number of the latest full backup's data stream
  UINT64 m_nPosition = 0;          // current position of the walk
  UINT64 m_nSetPosition = 0;       // SSET block whose data stream is looked for; 0 = none
  UINT64 m_nStreamBytes = 0;       // running total, gives the logical ranges
  UINT64 m_nDataBytes = 0;         // data bytes of every recorded stream
  CBackupSet* m_pLastSet = nullptr;  // the set of the SSET block read last
  CStringKeyMap<CBackupSet*> m_mapSets;  // "1".."m_nStreamCount" -> set (owned by the reader)
  int m_nStreamCount = 0;
  int m_nTotalPages = 0;
  // The media set the file belongs to. A backup written to several files at once (striped)
  // has m_nFamilyCount > 1, and this file holds only family m_nFamilyNumber's share of the
  // pages; the files of one backup share m_guidMediaSet. Count 0: the tape header does not say.
  BackupGuid m_guidMediaSet{};
  int m_nFamilyCount = 0;
  int m_nFamilyNumber = 0;

  // Steps of the walk.
  bool FindBlock(const char* id, UINT64& position);
  // The first of several block identifiers from the current position; gives which one
  // (its index in `ids`), or -1 at the end of the file.
  int FindFirstBlock(const std::vector<const char*>& ids, UINT64& position);
  // Lists the pending set as a log backup: it has no data stream.
  void AddLogSet(UINT64 descriptor);
  // Reads the set's "SCIN" record between its SSET block and its data block.
  void ReadSetInfo(UINT64 from, UINT64 to);
  void ReadTapeHeader();
  bool FindNextSet();
  void AddBackupSet(const BYTE* window, UINT64 position);
  int ReadDataDescriptor();
  int ReadSqlStream(const BYTE* window, UINT64 windowPosition, size_t offset);
  void ScanSqlStreams();
  void AddDataStream(UINT64 position, UINT64 length);
  bool Seek64(UINT64 offset, SeekOrigin origin);
  // Reads the window at the current position, zero-filling what lies past the end of the
  // file; the position moves on only when a whole window was read. Gives the bytes read.
  size_t ReadBlock(BYTE* window);
  static void LogValue(const char* message, UINT64 value);

  // Decoders of the SSET fields.
  static CString ReadTapeText(const BYTE* window, size_t addressOffset);
  static SYSTEMTIME DecodeWriteDate(const BYTE* packed);

 private:
  void Reset();
  void Walk();
  size_t ReadAt(UINT64 position, BYTE* buffer, size_t count) const;

  UINT64 m_nFileSize = 0;
  const BYTE* m_pMemory = nullptr;
  std::vector<std::unique_ptr<CBackupSet>> m_sets;
  std::vector<std::unique_ptr<DataStreamInfo>> m_streams;
};
