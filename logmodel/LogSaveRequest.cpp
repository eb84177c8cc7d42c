#include "LogSaveRequest.h"

#include <algorithm>
#include <vector>

LogSaveRequest LogSaveRequest::of(const LogDocument &document, const LogPosition &from, const LogPosition &to,
                                  const QSet<QString> &sourceFilter)
{
    LogSaveRequest request;
    request.from = from;
    request.to = to;
    request.lines = document.indexSnapshot();
    request.hexColumns = document.hexColumns();
    request.encoding = document.encoding();
    if (Capture *capture = document.capture()) {
        request.capture = capture->snapshot();
        request.sourceTexts = ChunkLabel::sourcesOf(*capture);
        request.receivedMarks = capture->receivedMarks();
        request.sources = capture->sourceIdsOf(sourceFilter);
    }
    if (request.lines.lineCount() > 0) {
        const qint64 lastLine = std::min(to.line, request.lines.lineCount() - 1);
        request.firstRecord = document.recordOf(from.line);
        request.lastRecord = document.recordOf(lastLine);
        // Raw: from the first byte under the selection to the last, a byte
        // of a hex line counting when either of its digits is selected.
        std::vector<LogLineEntry> first(1);
        std::vector<LogLineEntry> last(1);
        const HexColumns &hex = request.hexColumns;
        if (request.lines.readLines(from.line, first) && request.lines.readLines(lastLine, last)) {
            request.fromOffset = first[0].begin + (first[0].isHex() ? hex.firstByteFrom(from.column) : from.column);
            request.toOffset = last[0].begin + (last[0].isHex() ? hex.bytesBefore(to.column) : to.column);
        }
    }
    return request;
}

bool LogSaveRequest::rawSurelyEmpty(const Capture &capture, qint64 first, qint64 last, const QSet<quint32> &sources,
                                    qint64 limit)
{
    last = std::min(last, capture.recordCount() - 1);
    if (last - first + 1 > limit)
        return false;
    for (qint64 index = std::max<qint64>(first, 0); index <= last; ++index) {
        const Capture::Record record = capture.record(index);
        if (record.size > 0 && rawTakes(record, sources))
            return false;
    }
    return true;
}
