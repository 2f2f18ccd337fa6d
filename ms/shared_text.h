// An immutable string that copies share: the many transforms that instance one entity
// hold its path once. Assigning gives this copy new text; the others keep theirs.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ms {

class SharedText {
public:
    SharedText() = default;
    // Every constructor goes through assign, so an empty text is never given a heap string.
    SharedText(std::string text) { assign(std::move(text)); }
    SharedText(std::string_view text) { assign(std::string(text)); }
    SharedText(const char* text) { assign(std::string(text)); }

    SharedText& operator=(std::string text) {
        assign(std::move(text));
        return *this;
    }
    SharedText& operator=(std::string_view text) { return *this = std::string(text); }
    SharedText& operator=(const char* text) { return *this = std::string(text); }

    // When the pointer is null, str() returns a static empty string, so the reference it returns
    // stays valid however long it is kept.
    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }
    size_t size() const { return text_ ? text_->size() : 0; }
    bool empty() const { return size() == 0; }
    // Drops only this copy's share of the string; other copies keep their text.
    void clear() { text_.reset(); }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        // The pointer test is a shortcut for copies of the same string and for two empty texts,
        // which are both null. Texts made separately with the same characters are still equal,
        // through the string comparison.
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& text) {
        return os << text.str();
    }

private:
    static const std::string& none() {
        static const std::string text;
        return text;
    }
    void assign(std::string text) {
        // Storing every empty text as null keeps size(), empty() and the pointer shortcut in
        // operator== consistent.
        if (text.empty())
            text_.reset();
        else
            text_ = std::make_shared<const std::string>(std::move(text));
    }

    std::shared_ptr<const std::string> text_;  // null for the empty text
};

}  // namespace ms
