// Replacing PHONEBK by a new book in one rename, and finishing or clearing what a killed
// replace left. See book_replace.cc for the invariants, the steps and the recovery.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_replace.h"
#include "platform/file_services.h"
#include "record/phone_book_record.h"

namespace pbload {

// The names the replace gives beside PHONEBK's real name, and owns.
inline constexpr const char* kNewBookEnding = ".pbedit-new";    // the new book until the commit
inline constexpr const char* kCopyBookEnding = ".pbedit-copy";  // the old book, being copied
inline constexpr const char* kKeptBookEnding = ".pbedit-keep";  // the old book, whole, kept
inline constexpr const char* kOldBookEnding = ".pbedit-old";    // the backup

// The attribute that marks a book an edit put another in place of: through a mount of the
// old file (another namespace's, which no one here can see) a load would go into the backup.
inline constexpr const char* kReplacedMarkAttribute = "user.pbedit.replaced";

enum class ReplaceFailure {
  none,
  write_new,    // the new book could not be made, written or synced
  keep_old,     // the old book could not be kept, or a killed run's kept book not cleared
  rename,       // the new book could not be put in PHONEBK's place
  name_backup,  // committed, but the kept book could not be named the backup
  sync_folder,  // committed, but a folder sync failed: a power cut may undo it
  stopped,      // the records' writer stopped the replace, and keeps why
  held,         // a live run holds a name beside PHONEBK: an edit between its commit and backup
  planted,      // a name beside PHONEBK is a link, not a regular file, or of an untrusted owner
  no_room,      // the folder has too little free space for the new book (and a copy of the old)
};

// What a planted name is, for words.
enum class PlantedKind { file, link, not_regular };

struct ReplaceOutcome {
  ReplaceFailure failure = ReplaceFailure::none;
  std::error_code error;
  std::string name;                        // planted: the name beside PHONEBK
  PlantedKind planted = PlantedKind::file;  // planted: what stands there
  std::string owner;                       // planted: its owner's name
  std::uint64_t bytes = 0;                 // no_room: the bytes needed
  bool ok() const { return failure == ReplaceFailure::none; }
};

// Where the new book's records go, in order, a block at a time: a book of any size is
// written in constant memory.
class NewBookWriter {
 public:
  explicit NewBookWriter(NewFile& file) : file_(file) {}
  std::error_code add(const PhoneBookRecord& record);
  std::error_code add(std::span<const PhoneBookRecord> records);
  std::error_code flush();
  std::uint64_t count() const { return count_; }

  // About 1 MiB a write, as the loader's batches: with the writeback window a new book of
  // 1.19 GB took 0.45 s so against 1.44 s in 76 KB writes. On the heap: more than a
  // thread's stack may hold on Windows. Records given this many at a time, with none
  // waiting, are written as given, not copied first.
  static constexpr std::size_t kRecordsPerWrite = 880;

 private:

  NewFile& file_;
  std::vector<PhoneBookRecord> block_ = std::vector<PhoneBookRecord>(kRecordsPerWrite);
  std::size_t filled_ = 0;
  std::uint64_t count_ = 0;
};

// Gives the new book's records to the writer, in order; false stops the replace (the new
// book goes, PHONEBK is unchanged), and the caller keeps why.
using GiveRecords = std::function<bool(NewBookWriter&)>;

// One replace of PHONEBK, under the loaders' lock on it, which the caller holds for the
// object's whole life.
class BookReplace {
 public:
  // Where the replace stands; set by the step that made it true (book_replace.cc).
  enum class State {
    locked,       // PHONEBK locked; what a killed replace left not yet looked at
    recovered,    // no new, copy or kept book beside PHONEBK; the backup is the last one
    writing_new,  // the new book is being written: it may exist, partly
    new_written,  // the new book is durable under its own name
    keeping_old,  // the old book is being kept: a copy may exist, partly
    kept,         // the old book is durable under the kept name, held under the lock
    marked,       // the old book durably carries the replaced mark, where it keeps attributes
    committed,    // PHONEBK names the new book; the old one is the kept name's
    done,         // the old book is the backup, durably
    abandoned,    // stopped before the commit: PHONEBK and the backup as they were
  };

  // book is PHONEBK, open and locked, real_name its own name, size its committed bytes.
  // interrupted is what an interrupt while the new book is written says.
  BookReplace(FileServices& files, PhoneBookFile& book, std::string real_name,
              std::uint64_t size, std::string_view interrupted);
  ~BookReplace();

  State state() const { return state_; }
  // The name beside PHONEBK that ending makes.
  std::string beside(const char* ending) const { return real_name_ + ending; }

  // Finishes or clears what a killed replace left. Once, first.
  ReplaceOutcome recover();
  // Puts the records give_records gives in PHONEBK's place, keeping the old book as the
  // backup. Once, after recover().
  ReplaceOutcome replace(const GiveRecords& give_records);
  // Whether a file of owner beside PHONEBK may be one a run made: this user's, PHONEBK's
  // owner's or an administrator's. (Where a view shows every file as the mounting user's,
  // as some network mounts do, that is every file: the folder's access decides there.)
  bool trusted(std::uint32_t owner) const;
  // Refuses a name beside PHONEBK that is no file a run made: a link, not a regular file,
  // or of an untrusted owner; found is the error holding it gave, if any.
  ReplaceOutcome planted(const std::string& name, std::error_code found);

  // What an interrupt runs while the new book is written.
  static std::string_view remove_new_book(void* context);

 private:
  ReplaceOutcome recover_kept_book();
  ReplaceOutcome clear_killed_name(const char* ending);
  ReplaceOutcome check_room(std::uint64_t bytes);
  bool keep_is_before_commit(HeldFile& kept);
  bool equals_book(HeldFile& file);
  ReplaceOutcome write_new_book(const GiveRecords& give_records);
  ReplaceOutcome keep_old_book();
  ReplaceOutcome copy_old_book();
  std::error_code copy_book(NewBookWriter& writer);
  ReplaceOutcome mark_replaced();
  ReplaceOutcome commit();
  ReplaceOutcome name_backup();
  void abandon();
  void set_state(State from, State to);

  FileServices& files_;
  ReplaceFiles& replacing_;
  PhoneBookFile& book_;
  std::string real_name_;
  std::uint64_t size_;
  std::uint32_t book_owner_ = 0;
  std::string_view interrupted_;
  std::unique_ptr<HeldFile> held_kept_;  // a copy kept: held from before the commit
  bool kept_made_ = false;               // the kept name is this run's
  bool marked_ = false;                  // the mark is this run's
  State state_ = State::locked;
};

// For a load: whether book carries the replaced mark. One on a book that is still its own
// real name, and no mount, is a killed edit's from before its commit, and goes.
bool replaced_by_an_edit(PhoneBookFile& book, bool named_here);

// For a load: a kept name that is PHONEBK's own second name, which only an edit killed
// before its commit leaves, goes (its lock is the loader's now).
void clear_kept_second_name(FileServices& files, PhoneBookFile& book,
                            const std::string& real_name);

}  // namespace pbload
