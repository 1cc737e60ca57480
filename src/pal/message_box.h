// Message boxes for fatal internal errors: a top-most box with the text, the
// game window's current caption, no owner window and only an OK button; the
// call returns when the box is closed.
//
// The windowed implementation comes with the window system (it reads the
// caption from its window). Until then, and in headless runs and tests, the
// null message box is in place: it writes the text to standard error, counts
// the calls and keeps the last text.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace pal {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows the UTF-8 text and waits until the box is closed.
  virtual void Show(const char* text) = 0;
};

class NullMessageBox final : public MessageBox {
 public:
  void Show(const char* text) override;
  uint64_t Calls() const { return calls_.load(); }
  std::string LastText() const;
  void Reset();

 private:
  std::atomic<uint64_t> calls_{0};
  mutable std::mutex lock_;
  std::string last_text_;
};

// The installed message box (the process-wide null one unless another is
// installed).
MessageBox& GetMessageBox();
NullMessageBox& GetNullMessageBox();
// Installs a message box; null restores the null one. Returns the previous
// one (null for the null one). The caller keeps ownership.
MessageBox* InstallMessageBox(MessageBox* box);

}  // namespace pal
