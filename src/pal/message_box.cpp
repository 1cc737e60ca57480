/*
 * Routes message boxes through one atomic pointer, where null stands for the built-in box that
 * prints and records.
 */
#include "pal/message_box.h"

#include <cstdio>

namespace pal {

namespace {
NullMessageBox g_null_box;
// The installed message box; null means the null one.
std::atomic<MessageBox*> g_box{nullptr};
}  // namespace

void NullMessageBox::Show(const char* text) {
  const char* shown = text ? text : "";
  std::fprintf(stderr, "%s\n", shown);
  // Text and count change under one lock, so Reset cannot fall between them.
  std::lock_guard<std::mutex> hold(lock_);
  last_text_ = shown;
  calls_.fetch_add(1);
}

std::string NullMessageBox::LastText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_text_;
}

void NullMessageBox::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  last_text_.clear();
  calls_.store(0);
}

MessageBox& GetMessageBox() {
  MessageBox* box = g_box.load(std::memory_order_acquire);
  return box ? *box : g_null_box;
}

NullMessageBox& GetNullMessageBox() { return g_null_box; }

MessageBox* InstallMessageBox(MessageBox* box) {
  // Storing the null box as null keeps the returned previous value null for it, ready to pass back
  // in.
  return g_box.exchange(box == &g_null_box ? nullptr : box, std::memory_order_acq_rel);
}

}  // namespace pal
