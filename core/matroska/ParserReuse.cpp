#include "core/matroska/ParserReuse.h"

#include <webm/webm_parser.h>

#include <memory>

namespace matroska {

webm::Status feedAfterSeek(webm::Callback& callback, webm::Reader& reader) {
    thread_local std::unique_ptr<webm::WebmParser> kept;
    // Taken, not borrowed: a parse inside a callback would build its own.
    std::unique_ptr<webm::WebmParser> parser = std::move(kept);
    if (!parser) {
        parser = std::make_unique<webm::WebmParser>();
    }
    parser->DidSeek();
    const webm::Status status = parser->Feed(&callback, &reader);
    if (!status.is_parsing_error()) {
        kept = std::move(parser);
    }
    return status;
}

}  // namespace matroska
