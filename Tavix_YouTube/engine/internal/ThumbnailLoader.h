// ThumbnailLoader: fetches one picture over http or https on one shared
// session, within a time limit and a limit on its body counted after content
// decoding (so a small compressed answer that inflates without end stops at
// the limit). Anything else (other schemes, a transport error, a status
// other than 2xx, an empty or too large body, too slow) ends silently: the
// completion is called with none. The completion runs on the session's
// delegate queue (a background queue).
//
// Thread safety: load() may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace tavix::engine_internal {

using ThumbnailCompletion = std::function<void(std::optional<platform::Bytes>)>;

// Returns false (and never calls `completion`) when `url` is not an http or
// https address.
bool loadThumbnail(const std::string& url, size_t maxBytes, double timeoutSeconds, ThumbnailCompletion completion);

}  // namespace tavix::engine_internal
