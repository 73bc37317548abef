// Commands while it plays: lines on standard input and keys in playhost's window.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "playhost.h"

namespace playhost {
namespace {

// X keysyms of the keys that have a command.
enum : uint32_t {
    // For printable characters the keysym equals the ASCII code, so 0x71 is a lower-case q; the
    // capital, 0x51, has no entry here.
    kKeySpace = 0x20,
    kKeyPlus = 0x2b,
    kKeyComma = 0x2c,
    kKeyMinus = 0x2d,
    kKeyPeriod = 0x2e,
    kKey0 = 0x30,
    kKey9 = 0x39,
    kKeyEqual = 0x3d,
    kKeyQ = 0x71,
    kKeyS = 0x73,
    kKeyEscape = 0xff1b,
    kKeyLeft = 0xff51,
    kKeyRight = 0xff53,
    kKeyKpAdd = 0xffab,
    kKeyKpSubtract = 0xffad
};

// The text is what the report shows. Callers with an argument append it and fill in fraction or
// frame, which otherwise stay 0.
Command make(CommandKind kind, const char* text) {
    Command c;
    c.kind = kind;
    c.text = text;
    return c;
}

}  // namespace

// Writes to out only on success. A line holds one or two words, and a third makes it invalid, so
// "seek 0.5 now" is refused.
bool parse_command(const std::string& line, Command* out) {
    std::istringstream in(line);
    std::string word, arg, extra;
    if (!(in >> word)) return false;
    in >> arg;
    if (in >> extra) return false;
    static const struct {
        const char* name;
        CommandKind kind;
    } plain[] = {
        {"pause", CommandKind::kPause}, {"resume", CommandKind::kResume}, {"play", CommandKind::kResume},
        {"fast", CommandKind::kFaster}, {"faster", CommandKind::kFaster}, {"slow", CommandKind::kSlower},
        {"slower", CommandKind::kSlower}, {"step", CommandKind::kStep}, {"back", CommandKind::kBack},
        {"snap", CommandKind::kSnap}, {"quit", CommandKind::kQuit},
    };
    for (const auto& p : plain)
        if (word == p.name) {
            // Plain commands take no argument: "pause 3" is refused rather than run as "pause".
            if (!arg.empty()) return false;
            *out = make(p.kind, p.name);
            return true;
        }
    if (arg.empty()) return false;
    char* end = nullptr;
    // strtod and strtoull set errno on a range error but do not clear it, so an old value would
    // look like a failure.
    errno = 0;
    if (word == "seek") {
        const double f = std::strtod(arg.c_str(), &end);
        // Written as a negated range because strtod accepts "nan", which fails both comparisons
        // and is refused this way; testing for f < 0 or f > 1 would let it through.
        if (errno || *end || !(f >= 0 && f <= 1)) return false;
        *out = make(CommandKind::kSeek, "seek");
        out->fraction = f;
        out->text += " " + arg;
        return true;
    }
    if (word == "frame") {
        // strtoull accepts a minus sign and wraps, so "-1" would become the largest frame number.
        if (arg[0] == '-') return false;
        const unsigned long long n = std::strtoull(arg.c_str(), &end, 10);
        if (errno || *end) return false;
        *out = make(CommandKind::kFrame, "frame");
        out->frame = n;
        out->text += " " + arg;
        return true;
    }
    return false;
}

Command key_command(uint32_t keysym) {
    switch (keysym) {
    case kKeySpace: return make(CommandKind::kToggle, "pause");
    case kKeyPlus:
    case kKeyEqual:
    case kKeyKpAdd: return make(CommandKind::kFaster, "fast");
    case kKeyMinus:
    case kKeyKpSubtract: return make(CommandKind::kSlower, "slow");
    case kKeyPeriod:
    case kKeyRight: return make(CommandKind::kStep, "step");
    case kKeyComma:
    case kKeyLeft: return make(CommandKind::kBack, "back");
    case kKeyS: return make(CommandKind::kSnap, "snap");
    case kKeyQ:
    case kKeyEscape: return make(CommandKind::kQuit, "quit");
    default: break;
    }
    // Key 7 is 0x37, so 0x37 - 0x30 = 7 gives the fraction 0.7 and the text "seek 0.7", the same
    // as the typed line. Key 0 goes to the start.
    if (keysym >= kKey0 && keysym <= kKey9) {
        Command c = make(CommandKind::kSeek, "seek");
        c.fraction = (keysym - kKey0) / 10.0;
        c.text += " 0." + std::to_string(keysym - kKey0);
        return c;
    }
    return Command{};
}

StdinLines::StdinLines() {
    // A job in the background of a terminal would be stopped by reading it; a closed or
    // absent standard input gives no lines.
    if (fcntl(0, F_GETFL) == -1) return;
    if (isatty(0) && tcgetpgrp(0) != getpgrp()) return;
    open_ = true;
}

void StdinLines::read(std::vector<std::string>* lines) {
    while (open_) {
        pollfd p{0, POLLIN, 0};
        // A timeout of 0 keeps the play loop from waiting. POLLHUP counts too, so that a closed
        // pipe reaches read, which returns 0 and ends the input.
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        // These two are temporary, and the next call tries again; other errors are treated like
        // the end of the input.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            // The end of the input: what is left over is a last line.
            if (!pending_.empty()) lines->push_back(pending_);
            pending_.clear();
            open_ = false;
            return;
        }
        pending_.append(buf, static_cast<size_t>(n));
        // Cuts out whole lines and keeps the rest for later. If "pau" is followed by "se\nsn", the
        // list gets "pause" and "sn" stays in pending_ until its newline or the end of the input.
        size_t start = 0;
        for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
            lines->push_back(pending_.substr(start, nl - start));
        pending_.erase(0, start);
    }
}

}  // namespace playhost
