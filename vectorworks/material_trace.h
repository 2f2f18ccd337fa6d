// The diagnostic trail of the graphics-system observers: one text line per event,
// appended to "QzVantrelMaterialTrace.log" in a per-user folder under the temporary
// folder and copied to the debug output (mu::SetDebugOutput) when one listens. Always
// on; the file is never truncated. Any thread may write.
//
// A line is formatted on the caller's thread (its time, thread id and sequence number are
// the caller's) and appended to the file by the trail's own thread, so that the caller
// never waits on the file: each line still opens the file, checks it, writes and closes
// it. flushTraceLog waits for the lines written so far. When the module unloads (or the
// process ends) the lines still waiting are written, for at most 30 s; lines written
// while that final flush runs are not stored, so that no writer can hold the unload.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vectorworks {

// The file name of the trail.
inline constexpr const char* traceLogFileName = "QzVantrelMaterialTrace.log";

// Formats one line (see formatTraceLine), queues it for the trace file and, when the debug
// output listens (mu::DebugOutputListening), sends it there at once. A file that cannot be
// opened safely (a link, a FIFO, anything but a regular file of this user) only loses the
// line, and so does a line that would take the file past the process's file-size limit
// (RLIMIT_FSIZE) or that a full disk cuts short (its start is taken off again); the
// caller sees no error.
void writeTraceEvent(uint64_t session, const char* event, const std::u16string& text);
// The same for a text that is UTF-8 already.
void writeTraceEvent(uint64_t session, const char* event, std::string_view utf8Text);

// Waits until every line written before the call is in the trace file (or could not be
// stored), at most `limit`; false when the limit passed first.
bool flushTraceLog(std::chrono::milliseconds limit = std::chrono::seconds(30));

// The trace file's path: the per-user folder "<temporary>/qzvantrel-<uid>" and the
// file name. The folder is made (0700) at the first write.
std::u16string traceLogPath();

// The UTF-8 form of the text; unpaired surrogates become U+FFFD.
std::string traceTextToUtf8(const std::u16string& text);

// The local time of a trace line.
struct TraceTime {
    int year, month, day, hour, minute, second, millisecond;
};

// "[Y-MM-DD hh:mm:ss.mmm] seq=S session=N pid=P tid=T event=E" then, when the text is
// not empty, a blank and the text as UTF-8, then CR LF. CR and LF inside the text are
// written as the two characters "\r" and "\n", so one call is always one line.
std::string formatTraceLine(const TraceTime& time, uint64_t sequence, uint64_t session,
                            int64_t processId, int64_t threadId, const char* event,
                            const std::u16string& text);

// "w0/w1", both unsigned decimal.
std::u16string formatIdPair(uint64_t first, uint64_t second);
// "{r=..,g=..,b=..,a=..}", each in the stream's default form.
std::u16string formatColor(const std::array<double, 4>& rgba);

// A material identifier of the host: two 64-bit words.
struct TraceId {
    uint64_t first = 0;
    uint64_t second = 0;
};
// "slots=[0:a/b+c/d,1:none]".
std::u16string formatSlots(const std::vector<std::vector<TraceId>>& slots);

// A texture image of the host as the observers read it.
struct TraceImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t pixelType = 0;  // 1: four bytes per value, otherwise one
    const void* pixels = nullptr;
};
// "label={w=..,h=..,c=..,type=..,ptr=..,bytes=..,hash=..}": ptr in 16 upper-case hex
// digits, hash the 64-bit FNV-1a of the pixel bytes (bytes=0 and the offset basis when
// the image has no pixels or its size overflows).
std::u16string formatTexture(const std::u16string& label, const TraceImage& image);

// A value for a quoted field: between double quotes, with backslash, double quote and
// control characters escaped (\\, \", \r, \n, \t, \xNN), so that a name cannot end the
// field or the line.
std::u16string formatQuoted(const std::u16string& value);

// A trace text built as UTF-8 in a buffer that keeps its storage between texts, in the
// forms of the formatters above: for the texts written once per object.
class TraceText {
public:
    // Empties the text, keeping the storage.
    TraceText& clear();
    TraceText& add(std::string_view text);
    // Unsigned decimal.
    TraceText& number(uint64_t value);
    // As formatIdPair.
    TraceText& idPair(uint64_t first, uint64_t second);
    // As formatQuoted, in UTF-8.
    TraceText& quoted(const std::u16string& value);

    std::string_view view() const { return text_; }

private:
    std::string text_;
};

}  // namespace vectorworks
