// The in-memory file services behind the driver's fault table.
#include "tests/fake_file_services.h"

#include <algorithm>
#include <cstring>

namespace pbload {

ReadResult MemorySourceFile::read(std::span<char> into) {
  std::size_t count = std::min({into.size(), read_size_, bytes_.size()});
  std::memcpy(into.data(), bytes_.data(), count);
  bytes_.remove_prefix(count);
  return {count, {}};
}

class FakeSourceFile final : public SourceFile {
 public:
  FakeSourceFile(FakeFileServices& services, const std::string& name)
      : services_(services), name_(name) {}

  ReadResult read(std::span<char> into) override {
    if (std::error_code error = services_.fault_for(FakeCall::read)) return {0, error};
    const std::string& bytes = services_.file_named(name_).bytes;
    std::size_t count = std::min(
        {into.size(), services_.read_size_, bytes.size() - std::min(offset_, bytes.size())});
    std::memcpy(into.data(), bytes.data() + offset_, count);
    offset_ += count;
    return {count, {}};
  }
  bool is_stream() const override { return services_.file_named(name_).stream; }
  FileIdentity identity() const override { return {0, services_.file_named(name_).inode}; }

 private:
  FakeFileServices& services_;
  std::string name_;
  std::size_t offset_ = 0;
};

class FakePhoneBookFile final : public PhoneBookFile {
 public:
  FakePhoneBookFile(FakeFileServices& services, const std::string& name,
                    const std::string& undo_name)
      : services_(services), name_(name), undo_name_(undo_name), size_at_open_(bytes().size()) {}

  FileIdentity identity() const override { return {0, services_.file_named(name_).inode}; }
  std::uint64_t size_at_open() const override { return size_at_open_; }

  std::error_code append(std::span<const std::byte> data) override {
    std::error_code error = services_.fault_for(FakeCall::append);
    if (error) data = data.first(data.size() / 2);
    bytes().append(reinterpret_cast<const char*>(data.data()), data.size());
    return error;
  }
  std::error_code sync() override { return services_.fault_for(FakeCall::sync); }
  std::error_code cut_back_to(std::uint64_t size) override {
    if (std::error_code error = services_.fault_for(FakeCall::cut_back)) return error;
    bytes().resize(static_cast<std::size_t>(size));  // in memory: never past size_t
    return {};
  }

  UndoFileContents read_undo_record() override {
    UndoFileContents contents;
    auto found = services_.files_.find(undo_name_);
    if (found == services_.files_.end()) return contents;
    const FakeFileServices::File& file = found->second;
    contents.kind = !file.kind.regular      ? UndoFileKind::not_regular
                    : !file.kind.same_owner ? UndoFileKind::other_owner
                                            : UndoFileKind::regular;
    if (contents.kind != UndoFileKind::regular) return contents;
    contents.error = services_.fault_for(FakeCall::read_undo);
    contents.size = std::min(file.bytes.size(), contents.bytes.size());
    std::memcpy(contents.bytes.data(), file.bytes.data(), contents.size);
    return contents;
  }
  std::error_code write_undo_record(std::span<const std::byte> data) override {
    if (services_.files_.contains(undo_name_)) {
      return std::make_error_code(std::errc::file_exists);
    }
    if (std::error_code error = services_.fault_for(FakeCall::write_undo)) return error;
    services_.add_file(undo_name_,
                       std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    return {};
  }
  std::error_code remove_undo_record() override {
    if (std::error_code error = services_.fault_for(FakeCall::remove_undo)) return error;
    if (services_.files_.erase(undo_name_) == 0) {
      return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return {};
  }

  void cut_back_on_interrupt(std::uint64_t, const InterruptMessages&) override {
    services_.interrupts_guarded_ = true;
  }
  void hold_interrupts() override { services_.interrupts_held_ = true; }

 private:
  std::string& bytes() { return services_.file_named(name_).bytes; }

  FakeFileServices& services_;
  std::string name_;
  std::string undo_name_;
  std::uint64_t size_at_open_;
};

void FakeFileServices::add_file(const std::string& name, std::string bytes, bool stream,
                                FakeFileKind kind) {
  files_[name] = File{std::move(bytes), stream, kind, next_inode_++};
}

const std::string* FakeFileServices::contents(const std::string& name) const {
  auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second.bytes;
}

std::error_code FakeFileServices::fault_for(FakeCall call) {
  int count = ++calls_[static_cast<std::size_t>(call)];
  for (const FakeFault& fault : faults_) {
    if (fault.call == call && (count == fault.on_call || (fault.sticky && count > fault.on_call))) {
      return std::make_error_code(fault.error);
    }
  }
  return {};
}

Opened<SourceFile> FakeFileServices::open_source(const char* name) {
  if (std::error_code error = fault_for(FakeCall::open_source)) return {nullptr, error};
  if (!files_.contains(name))
    return {nullptr, std::make_error_code(std::errc::no_such_file_or_directory)};
  return {std::make_unique<FakeSourceFile>(*this, name), {}};
}

Opened<PhoneBookFile> FakeFileServices::open_phone_book(const char* name, const char* undo_name) {
  if (!files_.contains(name)) add_file(name, "");
  if (std::error_code error = fault_for(FakeCall::open_phone_book)) return {nullptr, error};
  if (!files_.at(name).kind.regular) return {nullptr, std::make_error_code(std::errc::invalid_argument)};
  return {std::make_unique<FakePhoneBookFile>(*this, name, undo_name), {}};
}

}  // namespace pbload
