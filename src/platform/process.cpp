/*
 * Checks a program path and its arguments for characters that cannot be passed on as written, and
 * puts runProgram behind the ProgramRunner interface. The check only builds an error or none; it
 * starts nothing.
 */
#include "platform/process.h"

#include "core/format.h"

namespace wexlo {

std::string characterName(char c) {
    if (c == '\0') return "空字符（U+0000）";
    if (c == '\n') return "换行符（U+000A）";
    if (c == '\r') return "回车符（U+000D）";
    if (c == '"') return "双引号（\"）";
    return format("字符 %q", {std::string_view(&c, 1)});
}

namespace {

Error refused(std::string message) {
    return makeError(std::move(message), ErrorKind::Refused);
}

}  // namespace

// The search goes byte by byte, so `refusedChars` should hold ASCII only: a multi-byte character
// would match on any one of its bytes. An empty set refuses nothing.
Status checkProgramText(const std::string& program, const std::vector<std::string>& args,
                        std::string_view refusedChars) {
    if (const size_t at = program.find_first_of(refusedChars); at != std::string::npos) {
        return refused(format("程序路径中含有%s，无法原样交给系统", {characterName(program[at])}));
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t at = args[i].find_first_of(refusedChars);
        if (at == std::string::npos) continue;
        // Named by position only: the argument may be the password.
        return refused(format("第 %d 个参数中含有%s，无法原样交给程序，未执行",
                              {i + 1, characterName(args[i][at])}));
    }
    return std::nullopt;
}

namespace {

class RealPrograms final : public ProgramRunner {
  public:
    Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                            bool capture, const std::optional<std::string>& input,
                            const std::optional<ChildRestrictions>& restrictions,
                            const WhileWaiting& whileWaiting) override {
        return runProgram(program, args, capture, input, restrictions, whileWaiting);
    }
};

}  // namespace

ProgramRunner& realPrograms() {
    // Built on the first call and kept until the process exits, so callers may hold the reference.
    static RealPrograms programs;
    return programs;
}

}  // namespace wexlo
