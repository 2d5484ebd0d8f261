/*
 * Pulls the text of the top-level "session_id" member out of a JSON descriptor without building
 * the document in memory. The bytes, from a file or already in memory, sit behind StreamedBytes,
 * and StreamedIterator hands them to the parser one character at a time. The parser sends its
 * events to SessionIdReader, which stops it once the answer is known, so later chunks of a file
 * are not fetched. finish() then turns what the reader saw, the parse result and the cut at the
 * size limit into one kind, which descriptor_problem() puts into words.
 */
#include "zem/perch_descriptor.hpp"

#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "zem/file_io.hpp"

namespace zem {

namespace {

// Follows the parse event by event and stops it at the first value of the
// top-level member "session_id": a later duplicate or a syntax error after it
// does not change the answer.
class SessionIdReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool decided() const { return decided_; }
  bool top_is_object() const { return top_is_object_; }
  const DescriptorSession& result() const { return result_; }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      // The outermost object must not go through value(), which treats anything at depth 0 as a
      // failure.
      top_is_object_ = true;
    } else if (!value(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Set anew at each key, so a match never carries over to the next member. In
    // {"a":{"session_id":"x"}} the inner key arrives at depth 2 and does not count.
    at_session_id_ = depth_ == 1 && name == "session_id";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  // A value event; false stops the parse once the answer is known.
  bool value(const string_t* text) {
    if (depth_ == 0) {
      return false;  // the document is no object: NotObject
    }
    if (depth_ == 1 && at_session_id_) {
      decided_ = true;
      if (text != nullptr) {
        // The text is only lent by the parser for this event, so it is copied.
        result_ = {DescriptorSession::Kind::Named, *text};
      } else {
        result_ = {DescriptorSession::Kind::NoSessionText, {}};
      }
      return false;
    }
    return true;
  }

  DescriptorSession result_;
  int depth_ = 0;
  bool top_is_object_ = false;
  bool at_session_id_ = false;
  bool decided_ = false;
};

DescriptorSession finish(const SessionIdReader& reader, bool parsed, bool truncated) {
  // The order matters: an answer found before the limit stands even if the descriptor goes on past
  // it, and a cut must be tested before `parsed`, because the cut itself makes the parse fail and
  // would be reported as NotObject.
  if (reader.decided()) {
    return reader.result();
  }
  if (truncated) {
    return {DescriptorSession::Kind::TooLarge, {}};
  }
  if (parsed && reader.top_is_object()) {
    return {DescriptorSession::Kind::NoSessionText, {}};
  }
  return {DescriptorSession::Kind::NotObject, {}};
}

// The bytes of a descriptor as the parser asks for them: read from a file
// one read at a time, or handed over in memory; at most kDescriptorReadLimit.
class StreamedBytes {
 public:
  StreamedBytes(const platform::File& file, std::string_view what) {
    reader_.emplace(file, kDescriptorReadLimit, what, Source::RegularFile);
  }
  explicit StreamedBytes(std::string_view bytes)
      : bytes_(bytes.substr(0, kDescriptorReadLimit)),
        more_in_memory_(bytes.size() > bytes_.size()) {}

  // Also fetches: once the current chunk is used up, it reads the next one into buffer_ and starts
  // again at position 0. It must therefore return false before current() is called.
  bool at_end() {
    if (position_ < bytes_.size()) {
      return false;
    }
    if (reader_) {
      bytes_ = reader_->next(buffer_);
      position_ = 0;
      read_ += bytes_.size();
      return bytes_.empty();
    }
    return true;
  }
  // For a file this counts the bytes fetched, which may be more than the parser consumed; for
  // memory it is the whole clipped view.
  std::size_t bytes_read() const { return reader_ ? read_ : bytes_.size(); }
  char current() const { return bytes_[position_]; }
  void advance() { ++position_; }
  // Whether the limit cut the descriptor where the parser reached it.
  bool cut() const {
    // In memory, a parse that stopped early is not cut: an oversized text starting with "[" ends
    // at its first character and stays NotObject.
    return reader_ ? reader_->truncated() : more_in_memory_ && position_ == bytes_.size();
  }

 private:
  std::optional<BoundedReader> reader_;
  std::array<char, 4096> buffer_{};
  std::string_view bytes_;
  std::size_t position_ = 0;
  std::size_t read_ = 0;
  // Declared after bytes_, because its initializer reads the clipped size from there.
  bool more_in_memory_ = false;
};

// A single-pass iterator over StreamedBytes; the default one is the end.
class StreamedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  StreamedIterator() = default;
  explicit StreamedIterator(StreamedBytes& bytes) : bytes_(&bytes) {}

  char operator*() const { return bytes_->current(); }
  StreamedIterator& operator++() {
    bytes_->advance();
    return *this;
  }
  StreamedIterator operator++(int) {
    StreamedIterator before = *this;
    bytes_->advance();
    return before;
  }
  // Two iterators are equal when both have ended or neither has. Comparing with the end may read
  // the next chunk, which is what makes the following dereference valid.
  bool operator==(const StreamedIterator& other) const { return ended() == other.ended(); }

 private:
  bool ended() const { return bytes_ == nullptr || bytes_->at_end(); }
  StreamedBytes* bytes_ = nullptr;
};

DescriptorSession read_descriptor(StreamedBytes& bytes) {
  SessionIdReader reader;
  const bool parsed =
      nlohmann::json::sax_parse(StreamedIterator(bytes), StreamedIterator(), &reader);
  // cut() depends on where the parser stopped, so it is asked only after the parse.
  DescriptorSession result = finish(reader, parsed, bytes.cut());
  result.bytes_read = bytes.bytes_read();
  return result;
}

}  // namespace

DescriptorSession read_descriptor_session(const platform::File& file, std::string_view what) {
  StreamedBytes bytes(file, what);
  return read_descriptor(bytes);
}

DescriptorSession descriptor_session_of(std::string_view bytes) {
  StreamedBytes streamed(bytes);
  return read_descriptor(streamed);
}

std::string descriptor_problem(DescriptorSession::Kind kind) {
  switch (kind) {
    case DescriptorSession::Kind::Named:
      return {};
    case DescriptorSession::Kind::NoSessionText:
      return "has no session_id text";
    case DescriptorSession::Kind::NotObject:
      return "is not a JSON object";
    case DescriptorSession::Kind::TooLarge:
      return "has no session_id in its first " + std::to_string(kDescriptorReadLimit) + " bytes";
  }
  return {};
}

}  // namespace zem
