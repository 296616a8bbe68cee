#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace wexlo {

// 7-Zip's output, one line at a time. A line ends at a line feed or at the
// end of the text, and a carriage return just before that end is part of the
// line's end: 7-Zip on Windows ends its lines with CR LF. On POSIX it ends
// them with LF alone, so where a name is read as 7-Zip will write it there,
// a carriage return there is the name's last character (KeepCarriageReturn).
// Each line is a view into the text.
class OutputLines {
  public:
    enum CarriageReturn { DropCarriageReturn, KeepCarriageReturn };

    explicit OutputLines(std::string_view text, CarriageReturn cr = DropCarriageReturn)
        : rest_(text), cr_(cr) {}

    // The next line, without its end; none after the last. A text that ends
    // with a line feed has no empty line after it.
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const size_t lf = rest_.find('\n');
        whole_ = rest_.substr(0, lf);
        rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
        std::string_view line = whole_;
        if (cr_ == DropCarriageReturn && line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // The last line next() gave as it stands before its line feed, carriage
    // return and all.
    std::string_view whole() const { return whole_; }

  private:
    std::string_view rest_;
    std::string_view whole_;
    CarriageReturn cr_;
};

}  // namespace wexlo
