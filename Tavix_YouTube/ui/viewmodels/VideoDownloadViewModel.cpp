/*
 * Fills the address field from clipboard text and keeps it there when the app comes back to the
 * foreground. create must be used: it puts the model under a shared_ptr before the first paste,
 * because animatePaste takes shared_from_this and observeAppActivation takes weak_from_this. Each
 * paste goes reader → isValidURL → (automatic paste only) isSupportedSite → anchored YouTube
 * patterns → cleanURL or whitespace trimming → animatePaste. animatePaste raises
 * urlPasteAnimation, and the main queue lowers it after kPasteFlagSeconds. The activation
 * observer's removal handle is kept in m_cancellables.
 */
#include "Tavix_YouTube/ui/viewmodels/VideoDownloadViewModel.h"

#include "Tavix_YouTube/ui/viewmodels/MyAnalytics.h"
#include "platform/app/Pasteboard.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"
#include "platform/text/Url.h"

namespace tavix {
namespace {

// Matched as plain substrings of the lowercased text, so a site name anywhere in the text counts,
// including inside a path or query.
constexpr const char* kSupportedSites[] = {
    "youtube.com", "youtu.be", "instagram.com", "tiktok.com", "facebook.com", "fb.watch", "pornhub.com",
};

// Anchored at the start only. A 12-character identifier still matches on its first 11 characters,
// while 10 characters fail.
constexpr const char* kYouTubePatterns[] = {
    R"(^https?://(?:www\.)?youtube\.com/watch\?v=([a-zA-Z0-9_-]{11}))",
    R"(^https?://(?:www\.)?youtu\.be/([a-zA-Z0-9_-]{11}))",
    R"(^https?://(?:www\.)?youtube\.com/embed/([a-zA-Z0-9_-]{11}))",
    R"(^https?://(?:www\.)?youtube\.com/v/([a-zA-Z0-9_-]{11}))",
};

bool matchesYouTubePattern(const std::string& text) {
  platform::RegexOptions options;
  options.caseInsensitive = true;
  for (const char* pattern : kYouTubePatterns) {
    // Compiled again on every call. With case-insensitive matching, an upper-case scheme and host
    // also match.
    auto regex = platform::Regex::compile(pattern, options);
    if (!regex) continue;  // a pattern that does not compile is skipped
    auto match = regex->firstMatch(text);
    if (match && match->has_value()) return true;
  }
  return false;
}

}  // namespace

VideoDownloadViewModel::VideoDownloadViewModel(PasteboardReader pasteboard) : m_pasteboard(std::move(pasteboard)) {}

std::shared_ptr<VideoDownloadViewModel> VideoDownloadViewModel::create(PasteboardReader pasteboard) {
  // The model has to be owned by a shared_ptr before the two calls below. Running them from the
  // constructor would leave shared_from_this and weak_from_this without an owner.
  std::shared_ptr<VideoDownloadViewModel> model(new VideoDownloadViewModel(std::move(pasteboard)));
  model->pasteFromClipboard();
  model->observeAppActivation();
  return model;
}

// Automatic paste: text from an unsupported site is refused here, while the button paste below
// accepts any valid address.
void VideoDownloadViewModel::pasteFromClipboard() { paste(true); }

void VideoDownloadViewModel::pasteButtonTapped() {
  MyAnalytics::logEvent("paste_clipboard");
  paste(false);
}

// Only an exactly empty field counts, so a single space blocks the paste.
void VideoDownloadViewModel::pasteIfEmpty() {
  if (urlText.get().empty()) pasteFromClipboard();
}

void VideoDownloadViewModel::paste(bool requireSupportedSite) {
  // With no reader, or a reader that yields nothing, the field and the animation flag stay
  // untouched.
  std::optional<std::string> text = m_pasteboard ? m_pasteboard() : std::nullopt;
  if (!text) return;
  // isValidURL trims before parsing, so text with leading blanks passes here. The anchored
  // patterns below still see the untrimmed text and fail, so such text is only trimmed, never
  // cleaned.
  if (!isValidURL(*text)) return;
  if (requireSupportedSite && !isSupportedSite(*text)) return;
  if (matchesYouTubePattern(*text)) {
    urlText = cleanURL(*text);
  } else {
    urlText = platform::Unicode::trimWhitespaceAndNewlines(*text);
  }
  animatePaste();
}

bool VideoDownloadViewModel::isValidURL(const std::string& text) {
  const std::string trimmed = platform::Unicode::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return false;
  auto url = platform::Url::parse(trimmed);
  return url && url->hasSchemeAndHost();
}

bool VideoDownloadViewModel::isSupportedSite(const std::string& text) {
  const std::string lower = platform::Unicode::lowercase(text);
  for (const char* site : kSupportedSites) {
    if (lower.find(site) != std::string::npos) return true;
  }
  return false;
}

// Rebuilds the address as scheme, host and path with the first v item only, so "…watch?v=x&v=y"
// gives "…watch?v=x". The text comes back unchanged when it does not parse, has no query, or has
// no v item (as with a short link carrying ?si=).
std::string VideoDownloadViewModel::cleanURL(const std::string& text) {
  auto url = platform::Url::parse(text);
  if (!url) return text;
  auto items = url->queryItems();
  if (!items || items->empty()) return text;
  std::optional<std::string> video;
  for (const auto& item : *items) {
    if (item.name == "v") {
      video = item.value;
      break;
    }
  }
  if (!video) return text;
  std::string result = text;
  if (auto host = url->host()) {
    if (auto cleaned = platform::Url::make(url->scheme(), *host, url->path(), {{"v", *video}})) {
      result = cleaned->string();
    }
  }
  // Written whenever a v item exists, even when the rebuilt address could not be made and the
  // original is returned.
  platform::console::line("🔗 URL cleaning:");
  platform::console::line("   Original: " + text);
  platform::console::line("   Cleaned:  " + result);
  return result;
}

void VideoDownloadViewModel::animatePaste() {
  urlPasteAnimation = true;
  // The closure holds a strong reference, so a released model lives on until the flag has been
  // reset.
  platform::mainQueue().after(kPasteFlagSeconds, [self = shared_from_this()] { self->urlPasteAnimation = false; });
}

void VideoDownloadViewModel::observeAppActivation() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Weak capture, so the observer does not keep the model alive; once the model is gone, lock
  // fails and the activation does nothing.
  std::weak_ptr<VideoDownloadViewModel> weak = weak_from_this();
  auto token =
      center.addObserver(platform::kApplicationDidBecomeActiveNotification, {}, [weak](const platform::Notification&) {
        // The paste is always deferred to the main queue, whichever thread posts the notification.
        platform::mainQueue().async([weak] {
          if (auto self = weak.lock()) self->pasteIfEmpty();
        });
      });
  // The removal handle lives as long as the model's m_cancellables.
  m_cancellables.push_back(center.removal(token));
}

}  // namespace tavix

namespace tavix {

// Reads the general pasteboard each time the reader is called, not once at creation.
VideoDownloadViewModel::PasteboardReader VideoDownloadViewModel::generalPasteboard() {
  return [] { return platform::Pasteboard::general()->string(); };
}

}  // namespace tavix
