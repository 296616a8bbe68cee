#include <iconv.h>

#include "platform/codepage.h"

namespace wexlo {

namespace {

// One conversion state per thread, opened on first use: opening it loads
// glibc's table module, which costs far more than a name.
class Gb18030Decoder {
  public:
    Gb18030Decoder() : cd_(iconv_open("UTF-8", "GB18030")) {}
    ~Gb18030Decoder() {
        if (usable()) iconv_close(cd_);
    }
    Gb18030Decoder(const Gb18030Decoder&) = delete;
    Gb18030Decoder& operator=(const Gb18030Decoder&) = delete;

    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> decode(std::string_view bytes) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Two bytes of GB18030 give at most three of UTF-8, four at most four.
        std::string out(bytes.size() * 2 + 4, '\0');
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = bytes.size();
        char* next = out.data();
        size_t outLeft = out.size();
        // An invalid or cut-off sequence fails the whole name.
        if (iconv(cd_, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return std::nullopt;
        out.resize(out.size() - outLeft);
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> gb18030ToUtf8(std::string_view bytes) {
    thread_local Gb18030Decoder decoder;
    if (!decoder.usable()) return std::nullopt;
    return decoder.decode(bytes);
}

}  // namespace wexlo
