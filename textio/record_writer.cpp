// The record writer: placement of items on the record being built, and the
// one write request per record that hands it to the sink.
#include "textio/record_writer.h"

#include <cstring>

#include "runtime/diagnostics.h"
#include "textio/connection.h"
#include "textio/failure_exit.h"
#include "textio/number_format.h"
#include "textio/unit_table.h"

namespace wavebox::textio {
namespace {

void start_record(UnitConnection& unit) {
  unit.record = OutputRecord{};
  unit.record_in_progress = true;
}

void place(OutputRecord& record, const char* bytes, int count) {
  std::memcpy(record.characters + record.column, bytes, static_cast<std::size_t>(count));
  record.column += count;
  record.room -= count;
}

void place_blank(OutputRecord& record) {
  place(record, " ", 1);
}

[[noreturn]] void broken_protocol(int line) {
  runtime::issue_diagnostic(runtime::code::internal_check, __FILE__, line);
}

}  // namespace

RecordWriter begin_list_output(int number) {
  return RecordWriter(number);
}

RecordWriter::RecordWriter(int number) : unit_(&lookup_unit(number)) {
  if (!unit_->connected && number == console_output_unit) connect_console_unit(*unit_);
  start_record(*unit_);
}

RecordWriter::~RecordWriter() {
  if (unit_ != nullptr) broken_protocol(__LINE__);
}

UnitConnection& RecordWriter::unit_in_statement() {
  if (unit_ == nullptr) broken_protocol(__LINE__);
  return *unit_;
}

// The record's characters, every blank kept, then CR LF, in one request.
void RecordWriter::write_record() {
  UnitConnection& unit = *unit_;
  OutputRecord& record = unit.record;
  const auto length = static_cast<std::size_t>(record.column);
  record.characters[length] = '\r';
  record.characters[length + 1] = '\n';
  platform::Outcome written = platform::write_all(unit.handle, record.characters, length + 2);
  unit.record_in_progress = false;
  if (written.ok() && unit.cut_at_next_write) {
    written = platform::truncate_at_position(unit.handle);
    unit.cut_at_next_write = false;
  }
  if (!written.ok()) {
    // A record cut short by a full disk or the file-size limit is taken
    // back whole, so that the file keeps complete records only; unless
    // another writer appended behind it (a shared log), whose lines stay.
    if (unit.device == platform::DeviceKind::disk && written.count() > 0) {
      platform::take_back(unit.handle, written.count());
    }
    // A connection that could only be had for reading refuses writes as
    // access denied, whatever the call itself said.
    const int os_error = unit.read_only
                             ? platform::native_code_of(platform::ErrorKind::access_denied)
                             : written.native;
    // The failure exit gives the unit back: the statement is over.
    unit_ = nullptr;
    fail_statement(unit, {runtime::code::write_error, os_error});
  }
  if (unit.watched && !unit.keep_written(record.characters, length + 2)) {
    unit_ = nullptr;
    fail_statement(unit, runtime::code::no_memory);
  }
}

void RecordWriter::next_record() {
  write_record();
  start_record(*unit_);
}

void RecordWriter::put_field(const char* field, int width) {
  UnitConnection& unit = unit_in_statement();
  if (unit.record.room < width) next_record();
  place(unit.record, field, width);
  unit.record.leading_blank_pending = false;
  unit.record.previous_item = PreviousItem::numeric;
}

void RecordWriter::put_text(const char* bytes, std::size_t length) {
  UnitConnection& unit = unit_in_statement();
  OutputRecord& record = unit.record;
  const std::size_t room_before = static_cast<std::size_t>(record.room);
  if (record.leading_blank_pending && length <= room_before) {
    place_blank(record);
    record.leading_blank_pending = false;
  }
  if (record.previous_item == PreviousItem::numeric && record.room >= 1) place_blank(record);
  // A text that does not fit moves whole to a new record.
  if (length > room_before && record.column > 0) next_record();
  for (;;) {
    OutputRecord& open = unit.record;
    if (open.leading_blank_pending) {
      place_blank(open);
      open.leading_blank_pending = false;
    }
    const auto room = static_cast<std::size_t>(open.room);
    if (length <= room) {
      place(open, bytes, static_cast<int>(length));
      break;
    }
    place(open, bytes, open.room);
    bytes += room;
    length -= room;
    next_record();
  }
  unit.record.previous_item = PreviousItem::text;
}

void RecordWriter::put_int32(std::int32_t value) {
  char field[int32_field_width];
  render_int32(value, field);
  put_field(field, int32_field_width);
}

void RecordWriter::put_real32(std::uint32_t bits) {
  char field[real32_field_width];
  render_real32(bits, field);
  put_field(field, real32_field_width);
}

void RecordWriter::end_list_output() {
  UnitConnection& unit = unit_in_statement();
  if (unit.record.column == 0 && unit.record.leading_blank_pending) place_blank(unit.record);
  write_record();
  unit_ = nullptr;
  release_unit(unit);
}

}  // namespace wavebox::textio
