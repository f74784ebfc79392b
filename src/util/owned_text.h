// A NUL-terminated heap text (strdup/free) or null, with one owner: copies
// duplicate the text, and every copy frees its own on destruction or when it
// is replaced.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

namespace korva {

class OwnedText {
 public:
  OwnedText() = default;
  OwnedText(const OwnedText& other) : text_(duplicate(other.get())) {}
  OwnedText& operator=(const OwnedText& other) {
    if (this != &other) text_.reset(duplicate(other.get()));
    return *this;
  }
  OwnedText(OwnedText&&) noexcept = default;
  OwnedText& operator=(OwnedText&&) noexcept = default;

  // Takes over text, which must come from strdup or malloc (or be null),
  // and frees the text held so far.
  OwnedText& operator=(char* text) {
    text_.reset(text);
    return *this;
  }

  // The text, or null; valid until this owner is changed or destroyed.
  const char* get() const { return text_.get(); }
  operator const char*() const { return get(); }

 private:
  struct FreeText {
    void operator()(char* text) const { std::free(text); }
  };
  static char* duplicate(const char* text) { return text ? strdup(text) : nullptr; }

  std::unique_ptr<char, FreeText> text_;
};

}  // namespace korva
