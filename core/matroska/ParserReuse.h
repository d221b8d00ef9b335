#pragma once
// feedAfterSeek: one parse with libwebm's parser from wherever the reader stands. Building a
// parser costs some hundred allocations (its whole tree of element parsers), more than
// reading a window's block headers; so each thread keeps one and prepares it with DidSeek()
// for every parse. A parser that met a parsing error (which it would repeat) is dropped.

#include <webm/callback.h>
#include <webm/reader.h>
#include <webm/status.h>

namespace matroska {

webm::Status feedAfterSeek(webm::Callback& callback, webm::Reader& reader);

}  // namespace matroska
