#include "platform/linux/wayland/data_control.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vantrel::platform::linux_wayland {
namespace {

// The text types this process offers and reads, in order of preference.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                  "STRING"};
// How long the owner of the selection may take to send its text.
constexpr int kReadTimeoutMs = 1000;
// The longest text lent to the primary selection, and the longest kept from it.
constexpr size_t kLendLimit = 16 * 1024 * 1024;

// Writes `text` whole to `fd` and closes it; a reader that goes away ends the write.
void serve(int fd, std::shared_ptr<const std::string> text) {
  std::thread([fd, text] {
    size_t done = 0;
    while (done < text->size()) {
      const ssize_t written = write(fd, text->data() + done, text->size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    close(fd);
  }).detach();
}

}  // namespace

struct DataControlPasteboard::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  uint32_t version = 0;  // the manager's and the device's
  zwlr_data_control_device_v1* device = nullptr;
  int wake = -1;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable served;
  int64_t changes = 0;
  // Offers announced and not yet made the selection, with their types.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  std::vector<std::string> selectionTypes;
  // Selection events still to come for this process's own writes.
  int ownPending = 0;
  zwlr_data_control_source_v1* source = nullptr;
  std::shared_ptr<const std::string> sourceText;
  int64_t sourceCount = 0;
  int64_t servedCount = 0;
  bool sourceServed = false;
  // The primary selection (version 2): its offer and types, and how many times it changed.
  zwlr_data_control_offer_v1* primary = nullptr;
  std::vector<std::string> primaryTypes;
  int64_t primaryChanges = 0;
  // This process's own primary selection, while it has not been replaced.
  zwlr_data_control_source_v1* primarySource = nullptr;
  std::shared_ptr<const std::string> primaryText;
  // A lending: the source lent, whether a client asked for it, the clipboard write its text came
  // from (0: none of this process's), and what the primary selection held before (none: nothing).
  zwlr_data_control_source_v1* lentSource = nullptr;
  bool lentRead = false;
  int64_t lentCount = 0;
  std::optional<std::string> keptPrimary;

  ~State() {
    if (thread.joinable()) {
      uint64_t one = 1;
      if (write(wake, &one, sizeof one) < 0) {
        // The thread ends with the connection below anyway.
      }
      thread.join();
    }
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (selection) zwlr_data_control_offer_v1_destroy(selection);
    if (primary) zwlr_data_control_offer_v1_destroy(primary);
    if (source) zwlr_data_control_source_v1_destroy(source);
    if (primarySource) zwlr_data_control_source_v1_destroy(primarySource);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
    if (wake >= 0) close(wake);
  }

  // ---- listeners (on the clipboard thread) ----
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
               !self->manager) {
      // Version 2 adds the primary selection.
      self->version = std::min(version, 2u);
      self->manager = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->version));
    }
  }
  static void globalRemoved(void*, wl_registry*, uint32_t) {}

  static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> guard(self->mutex);
    auto found = self->offers.find(offer);
    if (found != self->offers.end()) found->second.push_back(type);
  }

  static void dataOffer(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard<std::mutex> guard(self->mutex);
      self->offers[offer];
    }
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
  }

  // Takes `offer` (none: the selection is empty) in place of `current`, with the types it
  // announced. Under `mutex`.
  void adopt(zwlr_data_control_offer_v1* offer, zwlr_data_control_offer_v1*& current,
             std::vector<std::string>& types) {
    if (current) zwlr_data_control_offer_v1_destroy(current);
    current = offer;
    types.clear();
    if (!offer) return;
    auto found = offers.find(offer);
    if (found != offers.end()) {
      types = std::move(found->second);
      offers.erase(found);
    }
  }

  static void selectionChanged(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->adopt(offer, self->selection, self->selectionTypes);
    if (self->ownPending > 0) {
      --self->ownPending;
    } else {
      ++self->changes;
    }
  }

  static void finished(void*, zwlr_data_control_device_v1*) {}

  static void primarySelection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->adopt(offer, self->primary, self->primaryTypes);
    ++self->primaryChanges;
  }

  static void send(void* data, zwlr_data_control_source_v1* source, const char*, int32_t fd) {
    auto* self = static_cast<State*>(data);
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard<std::mutex> guard(self->mutex);
      if (source == self->source) {
        text = self->sourceText;
        self->servedCount = std::max(self->servedCount, self->sourceCount);
        self->sourceServed = true;
      } else if (source == self->primarySource) {
        text = self->primaryText;
        // A paste reading the lent text has read the clipboard write it came from.
        if (source == self->lentSource) {
          self->lentRead = true;
          self->servedCount = std::max(self->servedCount, self->lentCount);
        }
      }
    }
    self->served.notify_all();
    if (text) {
      serve(fd, text);
    } else {
      close(fd);
    }
  }

  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> guard(self->mutex);
    if (source == self->source) self->source = nullptr;
    if (source == self->primarySource) self->primarySource = nullptr;
    if (source == self->lentSource) self->lentSource = nullptr;
    zwlr_data_control_source_v1_destroy(source);
  }

  static constexpr wl_registry_listener kRegistryListener = {global, globalRemoved};
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {offerType};
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      dataOffer, selectionChanged, finished, primarySelection};
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {send, cancelled};

  bool open() {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    if (wl_display_roundtrip(display) < 0 || !seat || !manager) return false;
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, this);
    // The current selection arrives now; it is not a change.
    ownPending = 1;
    if (wl_display_roundtrip(display) < 0) return false;
    ownPending = 0;
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return false;
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "vantrel.clipbrd");
      run();
    });
    return true;
  }

  void run() {
    const int fd = wl_display_get_fd(display);
    while (true) {
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return;
      }
      wl_display_flush(display);
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return;
      }
      if (fds[1].revents) {
        wl_display_cancel_read(display);
        return;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) return;
      } else {
        wl_display_cancel_read(display);
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
      }
      if (wl_display_dispatch_pending(display) < 0) return;
    }
  }
};

DataControlPasteboard::DataControlPasteboard() : state_(std::make_shared<State>()) {
  if (!state_->open()) state_.reset();
}

DataControlPasteboard::~DataControlPasteboard() = default;

bool DataControlPasteboard::available() const {
  return state_ != nullptr;
}

int64_t DataControlPasteboard::changeCount() {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->changes;
}

std::optional<std::vector<std::string>> DataControlPasteboard::types() {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (!state_->selection) return std::vector<std::string>{};
  return state_->selectionTypes;
}

PasteboardText DataControlPasteboard::string(size_t maxBytes) {
  return readText(Which::clipboard, maxBytes);
}

PasteboardText DataControlPasteboard::readText(Which which, size_t maxBytes) {
  PasteboardText result;
  if (!state_) return result;
  int fds[2];
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    const bool primary = which == Which::primary;
    zwlr_data_control_offer_v1* offer = primary ? state_->primary : state_->selection;
    const std::vector<std::string>& types = primary ? state_->primaryTypes : state_->selectionTypes;
    if (!offer) return result;
    const char* type = nullptr;
    for (const char* candidate : kTextTypes) {
      for (const auto& offered : types) {
        if (offered == candidate) type = candidate;
      }
      if (type) break;
    }
    if (!type || pipe2(fds, O_CLOEXEC) != 0) return result;
    zwlr_data_control_offer_v1_receive(offer, type, fds[1]);
    wl_display_flush(state_->display);
  }
  close(fds[1]);
  std::string text;
  char buffer[65536];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  bool complete = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd wait = {fds[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      complete = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > maxBytes) {
      result.tooLong = true;
      break;
    }
  }
  close(fds[0]);
  if (result.tooLong || !complete) return result;
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return result;
  result.text = std::move(text);
  return result;
}

void DataControlPasteboard::setString(const std::string& text) {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    offer(text);
    state_->sourceCount = ++state_->changes;
  }
  settle();
}

void DataControlPasteboard::setStringQuietly(const std::string& text) {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    offer(text);
  }
  settle();
}

void DataControlPasteboard::settle() {
  // The selection travels on this connection and a paste chord on another: the chord must not
  // reach the application before the compositor has made the text the selection.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  static constexpr wl_callback_listener kListener = {
      [](void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<Done*>(data);
        {
          std::lock_guard<std::mutex> guard(self->mutex);
          self->done = true;
        }
        self->changed.notify_all();
        wl_callback_destroy(callback);
      }};
  // Kept alive until the answer came, or for good when it never does.
  auto* keep = new std::shared_ptr<Done>(done);
  wl_callback* callback = wl_display_sync(state_->display);
  wl_callback_add_listener(callback, &kListener, keep->get());
  wl_display_flush(state_->display);
  std::unique_lock<std::mutex> lock(done->mutex);
  if (done->changed.wait_for(lock, std::chrono::seconds(1), [&] { return done->done; })) {
    lock.unlock();
    delete keep;
  }
}

void DataControlPasteboard::offer(const std::string& text) {
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(state_->manager);
  zwlr_data_control_source_v1_add_listener(source, &State::kSourceListener, state_.get());
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source, type);
  zwlr_data_control_device_v1_set_selection(state_->device, source);
  state_->source = source;
  state_->sourceText = std::make_shared<const std::string>(text);
  state_->sourceServed = false;
  // The selection event for this write is not another application's change.
  ++state_->ownPending;
  wl_display_flush(state_->display);
}

bool DataControlPasteboard::waitUntilServed(double seconds) {
  if (!state_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->served.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return state_->sourceServed; });
}

bool DataControlPasteboard::waitUntilRead(int64_t count, double seconds) {
  if (!state_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->served.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return state_->servedCount >= count; });
}

// ---- the primary selection lent to a paste --------------------------------------------------

bool DataControlPasteboard::lendPrimary(uint64_t /*reader*/) {
  if (!state_ || state_->version < 2) return false;
  // What a paste of the clipboard would insert: this process's own write as it stands, else the
  // owner's text.
  std::optional<std::string> text;
  int64_t count = 0;
  bool primaryOwn = false;
  std::optional<std::string> kept;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->source && state_->sourceText) {
      text = *state_->sourceText;
      count = state_->sourceCount;
    }
    if (state_->primarySource && state_->primaryText) {
      primaryOwn = true;
      kept = *state_->primaryText;
    }
  }
  if (!text) {
    PasteboardText got = readText(Which::clipboard, kLendLimit);
    if (!got.text) return false;
    text = std::move(got.text);
  }
  // The primary selection's text must come back afterwards: unread, it is not taken.
  if (!primaryOwn) {
    bool held = false;
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      held = state_->primary != nullptr;
    }
    if (held) {
      PasteboardText got = readText(Which::primary, kLendLimit);
      if (!got.text) return false;
      kept = std::move(got.text);
    }
  }
  int64_t changes = 0;
  zwlr_data_control_source_v1* lent = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    changes = state_->primaryChanges;
    lent = offerPrimary(*text);
    state_->lentSource = lent;
    state_->lentRead = false;
    state_->lentCount = count;
  }
  settle();
  std::lock_guard<std::mutex> guard(state_->mutex);
  // The compositor answers a primary selection it took with a primary_selection event; one that
  // has none for this process ignores the request.
  if (state_->primaryChanges > changes && state_->primarySource == lent) {
    state_->keptPrimary = std::move(kept);
    return true;
  }
  if (state_->primarySource == lent) {
    state_->primarySource = nullptr;
    zwlr_data_control_source_v1_destroy(lent);
  }
  state_->lentSource = nullptr;
  state_->lentCount = 0;
  return false;
}

bool DataControlPasteboard::waitPrimaryRead(double seconds) {
  if (!state_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->served.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return state_->lentRead; });
}

void DataControlPasteboard::returnPrimary() {
  if (!state_) return;
  // A client that took the primary selection meanwhile has been announced by now.
  settle();
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    const bool stillLent = state_->lentSource && state_->primarySource == state_->lentSource;
    std::optional<std::string> kept = std::move(state_->keptPrimary);
    state_->keptPrimary.reset();
    state_->lentSource = nullptr;
    state_->lentCount = 0;
    // Another client took it meanwhile: that selection is newer than the one kept.
    if (!stillLent) return;
    if (kept) {
      offerPrimary(*kept);
    } else {
      state_->primarySource = nullptr;
      zwlr_data_control_device_v1_set_primary_selection(state_->device, nullptr);
      wl_display_flush(state_->display);
    }
  }
  settle();
}

zwlr_data_control_source_v1* DataControlPasteboard::offerPrimary(const std::string& text) {
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(state_->manager);
  zwlr_data_control_source_v1_add_listener(source, &State::kSourceListener, state_.get());
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source, type);
  zwlr_data_control_device_v1_set_primary_selection(state_->device, source);
  state_->primarySource = source;
  state_->primaryText = std::make_shared<const std::string>(text);
  wl_display_flush(state_->display);
  return source;
}

}  // namespace vantrel::platform::linux_wayland
