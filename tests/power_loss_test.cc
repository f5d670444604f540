// Power cuts: every state a crash may leave of a load's unsynced file operations, each
// brought back to disk and recovered by the next real run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <set>
#include <span>

#include "tests/child_process.h"
#include "tests/crash_explorer.h"
#include "tests/crash_reboot.h"
#include "tests/listing.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Turns lists of file operations, some written by hand and some recorded from pbload runs, into
// the folder states a power cut could leave, and checks those states. The first part compares the
// explorer's states with sets worked out by hand; the second feeds it a hand-built load protocol
// with one step spoilt at a time, to show that it notices. The later parts run pbload under an
// interposer, parse its log into FileOps, and hand these to check_every_crash_state with PHONEBK's
// contents before and after each run. Operations have to stay in the order they happened, because
// what a sync covers depends on what came before it.
const std::string kUndo = undo_file_name("PHONEBK");
const std::string kBeacon = beacon_file_name("PHONEBK");
// An attribute stands in a FolderState as an entry of its own under this key, beside the entry for
// the file's data, so comparing two states compares attributes as well.
const std::string kAttribute = attribute_key("PHONEBK");

// These helpers fill FileOp by position: kind, name, second name, number, bytes. Fields left off
// the end keep their defaults, so a change to FileOp's field order has to be followed in each
// helper here.
FileOp create(const std::string& name) {
  return {OpKind::create, name};
}
FileOp write(const std::string& name, std::uint64_t offset, const std::string& bytes) {
  return {OpKind::write, name, "", offset, bytes};
}
// The new size travels in the field that write uses for its offset, hence the placeholder for the
// second name before it.
FileOp truncate(const std::string& name, std::uint64_t size) {
  return {OpKind::truncate, name, "", size};
}
FileOp sync(const std::string& name) {
  return {OpKind::sync, name};
}
// Stands for fdatasync, which is weaker than sync: it makes the file's data durable but leaves an
// unsynced attribute change pending. Several protocol mistakes below rest on this difference.
FileOp sync_data(const std::string& name) {
  return {OpKind::sync_data, name};
}
// The name is the file's own, not attribute_key(name); the key appears only in the states that
// result.
FileOp set_attribute(const std::string& name, const std::string& bytes) {
  return {OpKind::set_attribute, name, "", 0, bytes};
}
FileOp remove_attribute(const std::string& name) {
  return {OpKind::remove_attribute, name};
}
FileOp sync_folder() {
  return {OpKind::sync_folder};
}
FileOp unlink(const std::string& name) {
  return {OpKind::unlink, name};
}
FileOp rename(const std::string& from, const std::string& to) {
  return {OpKind::rename, from, to};
}
FileOp link(const std::string& from, const std::string& to) {
  return {OpKind::link, from, to};
}
FileOp sync_folder(const std::string& folder) {
  return {OpKind::sync_folder, folder};
}

// Collects the distinct states a crash after the last operation may leave. The explorer also
// reports crashes at earlier points, and these are dropped by comparing ops_done with the length
// of the list. The set folds together states reached in more than one way, so its size counts
// different outcomes, not combinations of landed operations.
std::set<FolderState> states_at_end(const FolderState& initial, const std::vector<FileOp>& ops,
                                    const ExploreLimits& limits = {}) {
  std::set<FolderState> states;
  explore_crash_states(initial, ops, limits, [&](const CrashState& state) {
    if (state.ops_done == ops.size()) states.insert(state.files);
  });
  return states;
}

// The model itself, on small cases worked out by hand.
struct ModelCase {
  const char* what;
  std::vector<FileOp> ops;
  std::set<FolderState> states;  // after the last op, from {A: "x"}
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. It makes a failing case print its sentence.
void PrintTo(const ModelCase& row, std::ostream* out) {
  *out << row.what;
}

class CrashModel : public ::testing::TestWithParam<ModelCase> {};

// Equality of the two sets checks both directions: a state the model misses fails the case, and so
// does one it should not allow.
TEST_P(CrashModel, LeavesExactlyTheseStates) {
  EXPECT_EQ(states_at_end({{"A", "x"}}, GetParam().ops), GetParam().states);
}

// Built with the count constructor because a literal such as "\0" would be read as a C string and
// give an empty std::string.
const std::string kZeros2(2, '\0');
const std::string kZero1(1, '\0');

// Page arithmetic for the longest rows, with 4096-byte pages: 4100 bytes written at offset 1 put
// 4095 in the first page and 5 in the second, so a cut leaves "x" and 4095 'y', while losing the
// shared page's part leaves 4095 zeros before the last 5. The write at 4094 splits 2 and 2, after
// a gap of 4093 zeros. In the row that empties an unlinked file, "~A" is the file that A named
// before the unlink. Test names use the row's index, since GoogleTest allows no spaces in them; a
// row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashModel,
    ::testing::Values(
        ModelCase{"an unsynced append is lost, lands, or lands as zeros",
                  {write("A", 1, "yz")},
                  {{{"A", "x"}}, {{"A", "xyz"}}, {{"A", "x" + kZeros2}}}},
        ModelCase{"a sync makes it durable", {write("A", 1, "yz"), sync("A")}, {{{"A", "xyz"}}}},
        ModelCase{"an append across a page boundary may also be cut short there, or lose "
                  "its part in the page it shares",
                  {write("A", 1, std::string(4100, 'y'))},
                  {{{"A", "x"}},
                   {{"A", "x" + std::string(4100, 'y')}},
                   {{"A", "x" + std::string(4100, '\0')}},
                   {{"A", "x" + std::string(4095, 'y')}},
                   {{"A", "x" + std::string(4095, '\0') + std::string(5, 'y')}}}},
        ModelCase{"unsynced changes land in any subset",
                  {truncate("A", 0), write("A", 0, "q")},
                  {{{"A", "x"}}, {{"A", ""}}, {{"A", "q"}}, {{"A", kZero1}}}},
        ModelCase{"an overwrite does not land as zeros",
                  {write("A", 0, "q")},
                  {{{"A", "x"}}, {{"A", "q"}}}},
        ModelCase{"a new name needs a folder sync, a synced file or not",
                  {create("B"), write("B", 0, "b"), sync("B")},
                  {{{"A", "x"}}, {{"A", "x"}, {"B", "b"}}}},
        ModelCase{"a folder sync makes names durable, not data",
                  {create("B"), write("B", 0, "b"), sync_folder()},
                  {{{"A", "x"}, {"B", ""}}, {{"A", "x"}, {"B", "b"}}, {{"A", "x"}, {"B", kZero1}}}},
        ModelCase{"name changes land in any subset",
                  {create("B"), unlink("A")},
                  {{{"A", "x"}}, {{"A", "x"}, {"B", ""}}, {}, {{"B", ""}}}},
        ModelCase{"an unlink is durable after a folder sync", {unlink("A"), sync_folder()}, {{}}},
        ModelCase{"a rename moves the file with its data",
                  {rename("A", "B"), write("B", 1, "y"), sync("B")},
                  {{{"A", "xy"}}, {{"B", "xy"}}}},
        ModelCase{"a hard link is a second name of the same data",
                  {link("A", "B"), write("A", 1, "y"), sync("A")},
                  {{{"A", "xy"}}, {{"A", "xy"}, {"B", "xy"}}}},
        ModelCase{"a folder's sync makes its own names durable, not another's",
                  {create("d/B"), create("e/C"), sync_folder("d")},
                  {{{"A", "x"}, {"d/B", ""}}, {{"A", "x"}, {"d/B", ""}, {"e/C", ""}}}},
        ModelCase{"zeros written over it and synced, then unlinked: zeros or gone",
                  {write("A", 0, kZero1), sync("A"), unlink("A")},
                  {{{"A", kZero1}}, {}}},
        ModelCase{"emptied and synced, then unlinked: empty or gone",
                  {truncate("A", 0), sync("A"), unlink("A")},
                  {{{"A", ""}}, {}}},
        ModelCase{"unlinked, then emptied and synced: gone, or back empty",
                  {unlink("A"), truncate("~A", 0), sync("~A")},
                  {{{"A", ""}}, {}}},
        ModelCase{"an attribute is lost or kept until an fsync",
                  {set_attribute("A", "u")},
                  {{{"A", "x"}}, {{"A", "x"}, {attribute_key("A"), "u"}}}},
        ModelCase{"fdatasync does not make an attribute durable",
                  {set_attribute("A", "u"), sync_data("A")},
                  {{{"A", "x"}}, {{"A", "x"}, {attribute_key("A"), "u"}}}},
        ModelCase{"fsync does",
                  {set_attribute("A", "u"), sync("A")},
                  {{{"A", "x"}, {attribute_key("A"), "u"}}}},
        ModelCase{"an attribute removed and fsync'd is gone",
                  {set_attribute("A", "u"), sync("A"), remove_attribute("A"), sync("A")},
                  {{{"A", "x"}}}},
        ModelCase{"an append into a shared page may lose that page's part and keep the rest",
                  {write("A", 4094, "yyyy")},
                  {{{"A", "x"}},
                   {{"A", "x" + std::string(4093, '\0') + "yyyy"}},
                   {{"A", "x" + std::string(4097, '\0')}},
                   {{"A", "x" + std::string(4093, '\0') + "yy"}},
                   {{"A", "x" + std::string(4095, '\0') + "yy"}}}}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

// Guards against exponential growth: with three outcomes for each write, twenty pending writes
// would be far too many to explore, so the default limits have to fall back to prefixes.
TEST(CrashModelLimits, ManyUnsyncedAppendsAreCutToPrefixes) {
  std::vector<FileOp> ops;
  // Each write starts where the one before it ended: A holds one byte, so the offsets run from 1
  // to 20 and the full result is 21 bytes long.
  for (std::uint64_t i = 0; i < 20; ++i) ops.push_back(write("A", 1 + i, "y"));
  std::set<FolderState> states = states_at_end({{"A", "x"}}, ops);
  // Every prefix landed, its last write also as zeros: 1 + 2 * 20 (no 3^20 combinations).
  EXPECT_EQ(states.size(), 41u);
  // The count alone could be met by wrong states, so the one where every append landed is also
  // looked for by its contents.
  EXPECT_TRUE(states.contains({{"A", "x" + std::string(20, 'y')}}));
}

// The load protocol, written out by hand, and with one mistake each: the explorer must find
// a state the next run cannot recover from in every mistaken one. With the record in
// PHONEBK's attribute: make the beacon and sync its folder; set the attribute and fsync;
// append; fdatasync; remove it and fsync; unlink the beacon. Each state is first met by a
// load of the same listing through a view without attributes. With the
// record in a file beside (no attributes): create it, write it, sync it and its folder;
// append; fdatasync; zeros over it, sync, unlink. A cut-back makes PHONEBK's old size
// durable before it lets go of its record. PHONEBK holds three records before, so the
// load's first record crosses byte 4096 and may lose its part in the shared page.
enum class Mistake {
  none,
  beacon_name_not_synced,
  beacon_after_attribute,
  undo_after_appends,
  undo_not_synced,
  attribute_synced_with_fdatasync,
  undo_name_not_synced,
  commit_before_data_sync,
  commit_not_synced,
  commit_synced_with_fdatasync,
  new_name_not_synced_before_undo,
  cut_back_not_synced,
  undo_dropped_before_cut_back,
};

// The rows fill these fields by position, so a new one belongs at the end with a default that
// keeps the existing rows' meaning.
struct ProtocolCase {
  const char* what;
  Mistake mistake;
  bool attribute = true;              // the record in PHONEBK's attribute, or in a file beside
  bool existing = true;               // PHONEBK there before, or created by the run
  bool cut_back = false;              // the load fails after its appends, or commits
  // False for a mistake that another step makes good; the test then expects no bad state, just as
  // it does for the unspoilt protocol.
  bool harmful = true;                // a state the next run cannot recover must exist
  bool blind_ignores_beacon = false;  // the view without attributes reads no beacon
};

void PrintTo(const ProtocolCase& row, std::ostream* out) {
  *out << row.what << (row.attribute ? "" : " (file beside)");
}

// Hand-written operations have no real file behind them, so this made-up number stands in for
// PHONEBK's inode. It goes both into the record in a file beside and to check_every_crash_state,
// and the two have to agree.
constexpr std::uint64_t kRecordedInode = 4242;

// The record's steps in PHONEBK's attribute: written, committed, let go of at a cut-back.
struct Steps {
  std::vector<FileOp> record, commit, cut_back;
};

// Builds the steps for a record in the attribute. The correct lists are assembled first or by
// default, and the given mistake then leaves out, weakens or moves one step; a mistake that is not
// tested for here gives the correct steps.
Steps attribute_steps(Mistake mistake, const std::string& record) {
  const std::string book = "PHONEBK";
  Steps steps;
  std::vector<FileOp> beacon = {create(kBeacon), write(kBeacon, 0, record)};
  // Without the folder sync the beacon's name may be lost while the attribute lands. A load
  // through a view without attributes would then find no sign of the unfinished load.
  if (mistake != Mistake::beacon_name_not_synced) beacon.push_back(sync_folder());
  std::vector<FileOp> attribute = {set_attribute(book, record)};
  // This sync looks sufficient but does not cover attributes, so the appends may land while the
  // record that would undo them is lost.
  if (mistake == Mistake::attribute_synced_with_fdatasync) attribute.push_back(sync_data(book));
  // Two mistakes skip the fsync: one has no sync at all, the other has just put the weaker one in
  // its place.
  if (mistake != Mistake::undo_not_synced && mistake != Mistake::attribute_synced_with_fdatasync)
    attribute.push_back(sync(book));
  // The beacon normally comes first, complete and durable, so that no state holds the attribute
  // without it. The mistake swaps the two groups whole, leaving the syncs inside each as they
  // were.
  steps.record = mistake == Mistake::beacon_after_attribute ? attribute : beacon;
  const std::vector<FileOp>& second =
      mistake == Mistake::beacon_after_attribute ? beacon : attribute;
  steps.record.insert(steps.record.end(), second.begin(), second.end());
  // The order matters twice. The appended data has to be durable before the record goes, or a
  // crash could leave partial appends with nothing to undo them. The removal then needs its own
  // fsync, or the record could come back and undo a load already reported as done.
  steps.commit = {sync_data(book), remove_attribute(book), sync(book)};
  // Here the removal is pending while the data is still unsynced, so it may land first and leave a
  // torn append without a record.
  if (mistake == Mistake::commit_before_data_sync)
    steps.commit = {remove_attribute(book), sync_data(book), sync(book)};
  if (mistake == Mistake::commit_not_synced)
    steps.commit = {sync_data(book), remove_attribute(book)};
  // The last fdatasync leaves the attribute's removal pending, so the old record may still be
  // there after the commit.
  if (mistake == Mistake::commit_synced_with_fdatasync)
    steps.commit = {sync_data(book), remove_attribute(book), sync_data(book)};
  // The beacon goes last, and no folder sync follows. A crash may therefore bring its name back
  // beside a committed PHONEBK, and the next run has to cope with a beacon whose attribute is
  // gone.
  steps.commit.push_back(unlink(kBeacon));
  return steps;
}

// Builds the steps for a record in a file of its own. Syncing the data is enough here, as the
// record is file content and not an attribute, but the new name also needs the folder's sync:
// either one alone can leave a crash with no usable record.
Steps file_beside_steps(Mistake mistake, const std::string& record) {
  Steps steps;
  steps.record = {create(kUndo), write(kUndo, 0, record)};
  if (mistake != Mistake::undo_not_synced) steps.record.push_back(sync_data(kUndo));
  if (mistake != Mistake::undo_name_not_synced) steps.record.push_back(sync_folder());
  // The zeros cover the whole record. The unlink below has no folder sync after it, so the name
  // may survive a crash; what it then names has to be zeros and not a record that would undo the
  // committed load.
  const FileOp zeros = write(kUndo, 0, std::string(kUndoRecordSize, '\0'));
  steps.commit = {sync_data("PHONEBK"), zeros, sync_data(kUndo), unlink(kUndo)};
  // The record is wiped and durably so before PHONEBK's data is synced, which leaves a window
  // where torn appends cannot be undone.
  if (mistake == Mistake::commit_before_data_sync)
    steps.commit = {zeros, sync_data(kUndo), unlink(kUndo), sync_data("PHONEBK")};
  // With no sync after the zeros, both they and the unlink may be lost, and the intact record
  // comes back after the commit.
  if (mistake == Mistake::commit_not_synced)
    steps.commit = {sync_data("PHONEBK"), zeros, unlink(kUndo)};
  return steps;
}

// Joins the whole run in order: PHONEBK's creation if it is new, the record, the appends, then the
// commit or the cut-back. Mistakes inside the record or commit steps come from the two builders;
// those about the order between the parts are made here.
std::vector<FileOp> protocol_ops(const ProtocolCase& c, const LoadEnds& ends) {
  const Mistake mistake = c.mistake;
  // PHONEBK's size before the load, 0 when it is new. It is the offset of the first append, the
  // size stored in the record and the size a cut-back returns to.
  const std::uint64_t at = ends.before.size();
  // Rounds down to whole records: four new records give two appends of two, and five would give
  // two and three. Having two appends lets the explorer reach states where only one of them
  // landed.
  const std::size_t half = (ends.after.size() - at) / kRecordSize / 2 * kRecordSize;
  const std::string record = c.attribute ? attribute_undo_record_bytes(at, ends.after)
                                         : undo_record_bytes(at, kRecordedInode, ends.after);
  Steps steps = c.attribute ? attribute_steps(mistake, record) : file_beside_steps(mistake, record);
  std::vector<FileOp> drop_record = {remove_attribute("PHONEBK"), sync("PHONEBK"), unlink(kBeacon)};
  // Nothing is synced here, which the correct order can bear: PHONEBK is already durable at its
  // old size, so a record that survives asks for a size it already has.
  if (!c.attribute) drop_record = {truncate(kUndo, 0), unlink(kUndo)};
  std::vector<FileOp> cut_back = {truncate("PHONEBK", at), sync_data("PHONEBK")};
  // Works because the sync is still the last element at this point, so this has to stay ahead of
  // the insertions below.
  if (mistake == Mistake::cut_back_not_synced) cut_back.pop_back();
  // Letting go of the record first opens a crash window where the appended bytes are still in
  // PHONEBK and nothing says how far to cut.
  if (mistake == Mistake::undo_dropped_before_cut_back) {
    cut_back.insert(cut_back.begin(), drop_record.begin(), drop_record.end());
  } else {
    cut_back.insert(cut_back.end(), drop_record.begin(), drop_record.end());
  }
  // Left unsynced on purpose: it is the commit or the cut-back that makes PHONEBK durable, so
  // until then either half may be lost, land or land as zeros.
  std::vector<FileOp> appends = {write("PHONEBK", at, ends.after.substr(at, half)),
                                 write("PHONEBK", at + half, ends.after.substr(at + half))};

  std::vector<FileOp> ops;
  auto add = [&ops](const std::vector<FileOp>& part) {
    ops.insert(ops.end(), part.begin(), part.end());
  };
  if (!c.existing) ops.push_back(create("PHONEBK"));
  // A new PHONEBK's name needs its own folder sync before the record that refers to it; otherwise
  // the record may outlive the file.
  if (!c.existing && mistake != Mistake::new_name_not_synced_before_undo) {
    ops.push_back(sync_folder());
  }
  if (mistake == Mistake::undo_after_appends) {
    add(appends);
    add(steps.record);
  } else {
    add(steps.record);
    add(appends);
  }
  add(c.cut_back ? cut_back : steps.commit);
  return ops;
}

class ProtocolMistakes : public ::testing::TestWithParam<ProtocolCase> {};

// Judges the explorer as much as the protocol. For a harmful mistake the test passes only if at
// least one state fails to recover, so a checker that accepted everything would fail most rows
// here.
TEST_P(ProtocolMistakes, AreFoundByTheExplorer) {
  const ProtocolCase& c = GetParam();
  const std::string before = c.existing ? records_for(numbered_listing(3)) : "";
  // Four records are appended, so protocol_ops splits them two and two, and the first starts at
  // the end of whatever was there before.
  const LoadEnds ends{before, before + records_for(numbered_listing(4, 3))};
  FolderState initial;
  // A new PHONEBK has no entry at all, which differs from an entry with empty contents: the file
  // is absent, not empty.
  if (c.existing) initial["PHONEBK"] = before;
  const std::vector<FileOp> ops = protocol_ops(c, ends);
  CrashLayout layout;
  // Recovery has to run under the same conditions as the load it recovers, so for a record in a
  // file beside the next run sees no attributes either.
  if (!c.attribute) layout.environment = without_attributes();
  // The retry a person makes through a file server's client: the same listing again.
  if (c.attribute) layout.blind_listing = numbered_listing(4, 3);
  layout.blind_ignores_beacon = c.blind_ignores_beacon;
  // The one run spans all the operations, and its last field tells whether it committed; a
  // cut-back did not, so its appended records are not owed to anyone.
  CrashCheck check = check_every_crash_state(initial, ops, {{ops.size(), ends, !c.cut_back}},
                                             kRecordedInode, layout);
  // No bad state is expected in two cases: the unspoilt protocol read by a view that heeds the
  // beacon, and a mistake marked harmless. Ignoring the beacon counts as a mistake even though the
  // operations themselves are correct.
  if ((GetParam().mistake == Mistake::none && !c.blind_ignores_beacon) || !GetParam().harmful) {
    EXPECT_EQ(check.bad_states, 0u) << ::testing::PrintToString(check.failures);
  } else {
    EXPECT_GT(check.bad_states, 0u) << "the explorer missed the mistake";
    // Prints one state that the mistake leads to, which shows that the row fails for the reason it
    // names.
    if (!check.failures.empty()) std::cout << "found: " << check.failures.front() << "\n";
  }
}

// The booleans after the mistake are attribute, existing, cut_back, harmful and
// blind_ignores_beacon. So "true, false, false, false" is a record in the attribute, on a new
// PHONEBK, that commits and is expected to do no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolMistakes,
    ::testing::Values(
        ProtocolCase{"the protocol as it should be", Mistake::none},
        ProtocolCase{"beacon's name not synced before the attribute",
                     Mistake::beacon_name_not_synced},
        ProtocolCase{"beacon made after the attribute", Mistake::beacon_after_attribute},
        ProtocolCase{"beacon ignored by a view without attributes", Mistake::none, true, true,
                     false, true, true},
        ProtocolCase{"undo record written after the appends", Mistake::undo_after_appends},
        ProtocolCase{"undo record not synced", Mistake::undo_not_synced},
        ProtocolCase{"undo record synced with fdatasync", Mistake::attribute_synced_with_fdatasync},
        ProtocolCase{"undo record removed before PHONEBK's data sync",
                     Mistake::commit_before_data_sync},
        ProtocolCase{"undo record's removal not synced", Mistake::commit_not_synced},
        ProtocolCase{"undo record's removal synced with fdatasync",
                     Mistake::commit_synced_with_fdatasync},
        ProtocolCase{"the protocol on a new PHONEBK", Mistake::none, true, false},
        // The beacon's folder sync makes PHONEBK's new name durable too, before the record.
        ProtocolCase{"new PHONEBK's name not synced", Mistake::new_name_not_synced_before_undo,
                     true, false, false, false},
        ProtocolCase{"a cut-back as it should be", Mistake::none, true, true, true},
        ProtocolCase{"a cut-back not synced", Mistake::cut_back_not_synced, true, true, true},
        ProtocolCase{"undo record let go before the cut-back is durable",
                     Mistake::undo_dropped_before_cut_back, true, true, true},
        ProtocolCase{"the protocol as it should be", Mistake::none, false},
        ProtocolCase{"undo record written after the appends", Mistake::undo_after_appends, false},
        ProtocolCase{"undo record's data not synced", Mistake::undo_not_synced, false},
        ProtocolCase{"undo record's name not synced", Mistake::undo_name_not_synced, false},
        ProtocolCase{"commit before PHONEBK's data sync", Mistake::commit_before_data_sync, false},
        ProtocolCase{"commit without the zeroed record's sync", Mistake::commit_not_synced, false},
        ProtocolCase{"the protocol on a new PHONEBK", Mistake::none, false, false},
        // The record's load decides, not the number of the file it names: a record whose
        // PHONEBK's name was lost undoes nothing in the new one.
        ProtocolCase{"new PHONEBK's name not synced before the undo record",
                     Mistake::new_name_not_synced_before_undo, false, false, false, false},
        ProtocolCase{"a cut-back as it should be", Mistake::none, false, true, true},
        ProtocolCase{"a cut-back not synced", Mistake::cut_back_not_synced, false, true, true},
        ProtocolCase{"undo record emptied before the cut-back is durable",
                     Mistake::undo_dropped_before_cut_back, false, true, true}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

// A real run of pbload on source in folder, its file operations recorded.
struct RecordedRun {
  ChildResult child;
  std::vector<FileOp> ops{};
  // Stays 0 when no PHONEBK is there after the run; Sequence::add relies on that to keep the
  // number it already has.
  std::uint64_t phone_book_inode = 0;
};

// watched: the folders whose files are recorded, ':' between them (folder when empty);
// faults: more settings for the interposer, whose fail and die modes they turn on.
RecordedRun record_run(const fs::path& folder, const std::string& source,
                       const std::string& watched = "",
                       const std::vector<std::string>& faults = {}) {
  // The log gets a folder apart from the watched one, so writing it is not part of the run under
  // test. The folder goes when this function returns, so the log has to be parsed before then.
  TempDir log_folder;
  // When faults are asked for, their library is named ahead of the recorder in LD_PRELOAD, which
  // puts its definitions first in symbol lookup. Without faults it is not loaded at all.
  std::vector<std::string> environment = {
      "LD_PRELOAD=" + std::string(faults.empty() ? "" : IO_FAULT_LIBRARY " ") + OP_RECORDER_LIBRARY,
      kInterposedRunSanitizer, "OP_RECORD_DIR=" + (watched.empty() ? folder.string() : watched),
      "OP_RECORD_LOG=" + (log_folder / "ops").string()};
  environment.insert(environment.end(), faults.begin(), faults.end());
  RecordedRun run{run_pbload({source}, {.directory = folder, .environment = environment})};
  run.ops = parse_op_log(read_file(log_folder / "ops"));
  // Taken after the run because the run may be what creates PHONEBK. stat follows symbolic links,
  // so for a load through a link this is the number of the file it leads to.
  struct stat phone_book {};
  if (::stat((folder / "PHONEBK").c_str(), &phone_book) == 0)
    run.phone_book_inode = phone_book.st_ino;
  return run;
}

// The test fails through the listed failures, one ADD_FAILURE for each, so they are all shown
// rather than the first alone; the bad count is only printed.
void report(const char* what, const CrashCheck& check) {
  std::cout << what << ": " << check.crash_points << " crash points, " << check.states
            << " states, " << check.recoveries << " distinct states recovered, " << check.bad_states
            << " bad\n";
  for (const std::string& failure : check.failures) ADD_FAILURE() << failure;
  ::testing::Test::RecordProperty("crash_points", static_cast<int>(check.crash_points));
  ::testing::Test::RecordProperty("states", static_cast<int>(check.states));
}

// Real loads, recorded by the interposer, every crash state recovered by pbload.
struct LoadCase {
  const char* what;
  bool sample;  // the sample listing, or 2,000 numbered lines
  bool existing;
  int records_before = 5;    // 3: the load's first record crosses byte 4096
  bool attributes = true;    // the file system keeps extended attributes
  bool blind_retry = false;  // each state first met by the same load without attributes
};

void PrintTo(const LoadCase& row, std::ostream* out) {
  *out << row.what;
}

class PowerLoss : public ::testing::TestWithParam<LoadCase> {};

// Runs one load to its end, then replays its recorded operations as if the power had failed at
// each point. The asserts before the exploration matter: if the load itself went wrong, the
// contents expected after it would mean nothing.
TEST_P(PowerLoss, EveryCrashStateRecoversToBeforeOrBeforeAndAll) {
  const LoadCase& c = GetParam();
  if (kSanitized && !c.sample) GTEST_SKIP() << "explored in the plain build";
  const std::string listing =
      c.sample ? read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt") : numbered_listing(2000);
  const std::string before =
      c.existing ? records_for(numbered_listing(c.records_before, 90000)) : "";
  const LoadEnds ends{before, before + records_for(listing)};
  TempDir folder;
  write_file(folder / "in.txt", listing);
  if (c.existing) write_file(folder / "PHONEBK", before);

  CrashLayout layout;
  std::vector<std::string> faults;
  // The lack of attributes is set twice, once for the recoveries through the layout and once for
  // the recorded load through the interposer. Setting only one would have the load and its
  // recovery look for the record in different places.
  if (!c.attributes) {
    layout.environment = without_attributes();
    faults = {"IO_FAULT_NO_ATTRIBUTES=1"};
  }
  if (c.blind_retry) layout.blind_listing = listing;
  RecordedRun run = record_run(folder.path(), "in.txt", "", faults);
  ASSERT_EQ(run.child.exit_status, 0) << run.child.out << run.child.err;
  // Compared inside ASSERT_TRUE, as ASSERT_EQ would print both whole files on a failure.
  ASSERT_TRUE(read_file(folder / "PHONEBK") == ends.after);
  // A recorder that did not load would give an empty list, and exploring nothing but the starting
  // state would pass without testing anything.
  ASSERT_GE(run.ops.size(), 4u) << "the recorder saw too little of the run";
  FolderState initial;
  if (c.existing) initial["PHONEBK"] = before;
  report(c.what, check_every_crash_state(initial, run.ops, {{run.ops.size(), ends, true}},
                                         run.phone_book_inode, layout));
}

// A run that first takes back a load killed part-way, then loads its own source: a power
// cut anywhere in it, recovery included, leaves a folder the next run can recover. The
// killed load's record is in PHONEBK's attribute (as this version writes it, or as the
// version before did), or in a file an earlier version left.
enum class KilledRecord { in_the_attribute, earlier_version_in_the_attribute, in_a_file };

class PowerLossInRecovery : public ::testing::TestWithParam<KilledRecord> {};

// Starts the exploration from a folder already damaged by a killed load, so the recorded
// operations hold both the recovery and the new load. The damaged contents are not an allowed
// outcome: ends starts from PHONEBK as it was before the killed load.
TEST_P(PowerLossInRecovery, EveryCrashStateRecoversToBeforeOrBeforeAndAll) {
  const KilledRecord kind = GetParam();
  const bool in_attribute = kind != KilledRecord::in_a_file;
  const std::string before = records_for(numbered_listing(5, 90000));
  const std::string listing = read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt");
  const LoadEnds ends{before, before + records_for(listing)};
  TempDir folder;
  write_file(folder / "in.txt", listing);
  // What a load killed in its second batch leaves: records and a partial one after before.
  FolderState killed{{"PHONEBK", before + records_for(numbered_listing(900)).substr(0, 1000000)}};
  // PHONEBK is written first to get an inode number, which the record in a file beside has to
  // contain. materialize below then lays out the whole killed state, record included, under the
  // same number.
  write_file(folder / "PHONEBK", killed["PHONEBK"]);
  struct stat phone_book {};
  ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &phone_book), 0);
  const std::string& name = in_attribute ? kAttribute : kUndo;
  // Chooses among three records: the attribute's own format; the older format in the attribute,
  // with 0 for the inode; and the older format in a file, with PHONEBK's real number.
  killed[name] = kind == KilledRecord::in_the_attribute
                     ? attribute_undo_record_bytes(before.size(), killed["PHONEBK"])
                     : undo_record_bytes(before.size(), in_attribute ? 0 : phone_book.st_ino,
                                         killed["PHONEBK"]);
  materialize(killed, folder.path(), phone_book.st_ino);

  RecordedRun run = record_run(folder.path(), "in.txt");
  ASSERT_EQ(run.child.exit_status, 0) << run.child.out << run.child.err;
  ASSERT_TRUE(read_file(folder / "PHONEBK") == ends.after);
  report(in_attribute ? "recovery from the attribute, then the sample"
                      : "recovery from an earlier version's file, then the sample",
         check_every_crash_state(killed, run.ops, ends, run.phone_book_inode));
}

INSTANTIATE_TEST_SUITE_P(Records, PowerLossInRecovery,
                         ::testing::Values(KilledRecord::in_the_attribute,
                                           KilledRecord::earlier_version_in_the_attribute,
                                           KilledRecord::in_a_file),
                         [](const auto& row) {
                           // The switch has no default, so compilers that check enums can point
                           // out a new value without a name. The last case breaks to the return
                           // below, which gives every path a value.
                           switch (row.param) {
                             case KilledRecord::in_the_attribute:
                               return std::string("InTheAttribute");
                             case KilledRecord::earlier_version_in_the_attribute:
                               return std::string("AnEarlierVersionInTheAttribute");
                             case KilledRecord::in_a_file:
                               break;
                           }
                           return std::string("InAnEarlierVersionsFile");
                         });

INSTANTIATE_TEST_SUITE_P(
    Loads, PowerLoss,
    ::testing::Values(LoadCase{"sample, existing PHONEBK", true, true},
                      LoadCase{"sample, new PHONEBK", true, false},
                      LoadCase{"2000 lines, existing PHONEBK", false, true},
                      LoadCase{"2000 lines, new PHONEBK", false, false},
                      LoadCase{"sample after 3 records, its first across byte 4096", true, true, 3},
                      LoadCase{"sample, existing PHONEBK, no attributes", true, true, 5, false},
                      LoadCase{"2000 lines, new PHONEBK, no attributes", false, false, 5, false},
                      LoadCase{"sample, retried through a view without attributes", true, true, 5,
                               true, true}),
    [](const auto& row) {
      // GoogleTest needs unique names, so each field that tells rows apart adds its own part: the
      // row with 3 records before becomes SampleExistingAcrossAPage. A row that differs only in
      // its sentence would clash.
      return std::string(row.param.sample ? "Sample" : "Lines2000") +
             (row.param.existing ? "Existing" : "New") +
             (row.param.records_before == 3 ? "AcrossAPage" : "") +
             (row.param.attributes ? "" : "WithoutAttributes") +
             (row.param.blind_retry ? "RetriedWithoutAttributes" : "");
    });

// Sequences of real runs, recorded one after the other: a power cut anywhere in them may
// leave only what the runs whose status was told had made of PHONEBK.
struct Sequence {
  std::vector<FileOp> ops{};
  std::vector<RunEnds> runs{};
  std::uint64_t phone_book_inode = 0;

  void add(const RecordedRun& run, const LoadEnds& ends, bool committed) {
    ops.insert(ops.end(), run.ops.begin(), run.ops.end());
    // The count is this run's own, not the running total, and is what assigns each part of the
    // joined list to its run.
    runs.push_back({run.ops.size(), ends, committed});
    // The latest number wins, but a step that has none, such as a rename made by the test itself,
    // leaves the earlier one in place.
    if (run.phone_book_inode) phone_book_inode = run.phone_book_inode;
  }
};

// A run that creates PHONEBK and ends 8 (its source is not there), then a load.
TEST(PowerLossSequence, NewPhoneBookOfARunThatEndedEightThenALoad) {
  const std::string listing = read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt");
  TempDir folder;
  write_file(folder / "in.txt", listing);
  Sequence sequence;
  RecordedRun missing = record_run(folder.path(), "missing.txt");
  ASSERT_EQ(missing.child.exit_status, 8) << missing.child.out;
  // Both ends are empty because this run adds no records, and it is not marked as committed.
  sequence.add(missing, {"", ""}, false);
  RecordedRun load = record_run(folder.path(), "in.txt");
  ASSERT_EQ(load.child.exit_status, 0) << load.child.out;
  const LoadEnds ends{"", records_for(listing)};
  ASSERT_TRUE(read_file(folder / "PHONEBK") == ends.after);
  sequence.add(load, ends, true);
  report("PHONEBK of a run that ended 8, then the sample",
         check_every_crash_state({}, sequence.ops, sequence.runs, sequence.phone_book_inode));
}

// A load through home/PHONEBK -> ../other/PHONEBK: both folders are watched, each with its
// own syncs, and the state is recovered through either name.
struct LinkCase {
  const char* what;
  const char* name;
  const char* recovered_in;
};

void PrintTo(const LinkCase& row, std::ostream* out) {
  *out << row.what;
}

class PowerLossThroughLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PowerLossThroughLink, EveryCrashStateRecoversToBeforeOrBeforeAndAll) {
  const std::string listing = read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt");
  const LoadEnds ends{records_for(numbered_listing(5, 90000)),
                      records_for(numbered_listing(5, 90000)) + records_for(listing)};
  // Gives the two folders, the link between them, the real file's path and the folder in which the
  // next run is started. The last one alone differs between the rows.
  const CrashLayout layout{{"home", "other"},
                           {{"home/PHONEBK", "../other/PHONEBK"}},
                           "other/PHONEBK",
                           GetParam().recovered_in};
  TempDir root;
  // This also makes the folders and the link, so in.txt can only be written into home afterwards.
  materialize({{"other/PHONEBK", ends.before}}, root.path(), 0, layout);
  write_file(root / "home/in.txt", listing);
  // The run starts in home but changes a file in other, so both are watched; with home alone
  // PHONEBK's own operations would be missing from the log.
  RecordedRun run = record_run(root / "home", "in.txt",
                               (root / "home").string() + ":" + (root / "other").string());
  ASSERT_EQ(run.child.exit_status, 0) << run.child.out;
  ASSERT_TRUE(read_file(root / "other/PHONEBK") == ends.after);
  report(GetParam().what,
         check_every_crash_state({{"other/PHONEBK", ends.before}}, run.ops,
                                 {{run.ops.size(), ends, true}}, run.phone_book_inode, layout));
}

INSTANTIATE_TEST_SUITE_P(Names, PowerLossThroughLink,
                         ::testing::Values(LinkCase{"through a link, recovered through the link",
                                                    "ThroughTheLink", "home"},
                                           LinkCase{
                                               "through a link, recovered through the file's name",
                                               "ThroughTheFileName", "other"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Another process hard-links the undo file while a load runs (on a file system without
// attributes) and puts the link back in its place once the load has committed; then a
// second load.
TEST(PowerLossSequence, UndoRecordLinkedDuringALoadAndPutBackAfterIt) {
  const std::string first = read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt");
  const std::string second = numbered_listing(7, 5000);
  const std::string before = records_for(numbered_listing(5, 90000));
  const LoadEnds first_ends{before, before + records_for(first)};
  const LoadEnds second_ends{first_ends.after, first_ends.after + records_for(second)};
  TempDir folder;
  write_file(folder / "first.txt", first);
  write_file(folder / "second.txt", second);
  write_file(folder / "PHONEBK", before);
  Sequence sequence;
  RecordedRun load =
      record_run(folder.path(), "first.txt", "",
                 {"OP_RECORD_LINK=" + (folder / kUndo).string() + ":" + (folder / "stash").string(),
                  "IO_FAULT_NO_ATTRIBUTES=1"});
  ASSERT_EQ(load.child.exit_status, 0) << load.child.out;
  ASSERT_TRUE(fs::exists(folder / "stash")) << "the recorder took no link of the undo record";
  sequence.add(load, first_ends, true);
  // Done on disk for the next run and entered by hand in the sequence for the explorer, since the
  // recorder does not see what the test does itself. PHONEBK is untouched, so the ends before and
  // after are the same.
  fs::rename(folder / "stash", folder / kUndo);
  sequence.add({{}, {rename("stash", kUndo)}}, {first_ends.after, first_ends.after}, true);
  // This run also goes without attributes, so that it uses the file beside PHONEBK where the old
  // record has been put back.
  RecordedRun next = record_run(folder.path(), "second.txt", "", {"IO_FAULT_NO_ATTRIBUTES=1"});
  ASSERT_EQ(next.child.exit_status, 0) << next.child.out;
  ASSERT_TRUE(read_file(folder / "PHONEBK") == second_ends.after)
      << "the put-back record took back "
      << second_ends.after.size() - read_file(folder / "PHONEBK").size() << " bytes";
  sequence.add(next, second_ends, true);
  report("an undo record linked during a load, put back after it, then a load",
         check_every_crash_state({{"PHONEBK", before}}, sequence.ops, sequence.runs,
                                 sequence.phone_book_inode));
}

// Loads that fail part-way and cut PHONEBK back, each followed by a load that commits:
// after the failed run only before stands; before it cut back, before or (it could still
// have committed) before and all.
struct FailedLoadCase {
  const char* what;
  std::vector<std::string> faults;  // for the interposer, on PHONEBK
  int status;                       // -1 when a signal ends the run
  int signal;
  bool appends = true;               // it fails after appending, or before
  bool all_batches_pending = false;  // every batch unsynced at once: the largest exploration
};

void PrintTo(const FailedLoadCase& row, std::ostream* out) {
  *out << row.what;
}

class PowerLossInFailedLoad : public ::testing::TestWithParam<FailedLoadCase> {};

// Checks first, on disk, that the failed load put PHONEBK back, then explores its operations
// joined with those of a load that succeeds. The second load's ends start from the old contents,
// not from the failed load's.
TEST_P(PowerLossInFailedLoad, EveryCrashStateRecoversToBefore) {
  const FailedLoadCase& c = GetParam();
  if (kSanitized && c.all_batches_pending) GTEST_SKIP() << "explored in the plain build";
  const std::string listing = numbered_listing(2000);  // three batches
  const std::string next_listing = read_file(PBLOAD_SOURCE_DIR "/sample/listing.txt");
  const std::string before = records_for(numbered_listing(5, 90000));
  const LoadEnds ends{before, before + records_for(listing)};
  const LoadEnds next_ends{before, before + records_for(next_listing)};
  TempDir folder;
  write_file(folder / "in.txt", listing);
  write_file(folder / "next.txt", next_listing);
  write_file(folder / "PHONEBK", before);
  std::vector<std::string> faults = {"IO_FAULT_FILE=" + (folder / "PHONEBK").string(),
                                     "IO_FAULT_DIE_DIR=" + folder.path().string()};
  // The row's own settings are added to the two that hold for all rows, which name PHONEBK as the
  // file and this folder as the place where they apply.
  faults.insert(faults.end(), c.faults.begin(), c.faults.end());
  RecordedRun run = record_run(folder.path(), "in.txt", "", faults);
  ASSERT_EQ(run.child.exit_status, c.status) << run.child.out << run.child.err;
  ASSERT_EQ(run.child.signal, c.signal) << run.child.out << run.child.err;
  ASSERT_TRUE(read_file(folder / "PHONEBK") == before) << "not cut back";
  ASSERT_FALSE(fs::exists(folder / kUndo));
  // The final contents alone cannot tell a cut-back from a load that never appended. A truncate is
  // therefore counted only once a write to PHONEBK has been seen.
  bool appended = false, cut_back = false;
  for (const FileOp& op : run.ops) {
    if (op.name != "PHONEBK") continue;
    appended = appended || op.kind == OpKind::write;
    cut_back = cut_back || (appended && op.kind == OpKind::truncate);
  }
  // Works in both directions: for the row stopped at the record's sync, both flags stay false and
  // match appends being false, so a fault that struck later than intended would be caught.
  ASSERT_EQ(appended && cut_back, c.appends) << "the run did not append and then cut back";
  Sequence sequence;
  // Marked as not committed, because the run told its caller that it failed.
  sequence.add(run, ends, false);
  RecordedRun next = record_run(folder.path(), "next.txt");
  ASSERT_EQ(next.child.exit_status, 0) << next.child.out;
  ASSERT_TRUE(read_file(folder / "PHONEBK") == next_ends.after);
  sequence.add(next, next_ends, true);
  report(c.what, check_every_crash_state({{"PHONEBK", before}}, sequence.ops, sequence.runs,
                                         sequence.phone_book_inode));
}

// In the fault strings the call comes first, then which occurrence of it. The listing makes three
// batches, so "write:3:after" strikes right after the last append. The signal number in the string
// has to match the row's last value: 2 is SIGINT, 1 is SIGHUP and 15 is SIGTERM.
INSTANTIATE_TEST_SUITE_P(
    Failures, PowerLossInFailedLoad,
    ::testing::Values(
        FailedLoadCase{"no space left at the second append", {"IO_FAULT=write:2:28"}, 10, 0},
        FailedLoadCase{"an I/O error at the commit's data sync",
                       {"IO_FAULT=fdatasync:1:5"},
                       10,
                       0,
                       true,
                       true},
        FailedLoadCase{
            "an interrupt before the second append",
            {"IO_FAULT_DIE=write:2:before", "IO_FAULT_DIE_NAMES=PHONEBK", "IO_FAULT_DIE_SIGNAL=2"},
            -1,
            SIGINT},
        FailedLoadCase{
            "a hangup after the last append",
            {"IO_FAULT_DIE=write:3:after", "IO_FAULT_DIE_NAMES=PHONEBK", "IO_FAULT_DIE_SIGNAL=1"},
            -1,
            SIGHUP},
        FailedLoadCase{
            "a termination at the undo record's sync, before any append",
            {"IO_FAULT_DIE=fsync:1:before", "IO_FAULT_DIE_NAMES=PHONEBK", "IO_FAULT_DIE_SIGNAL=15"},
            -1,
            SIGTERM,
            false}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

}  // namespace
}  // namespace pbload::testing
