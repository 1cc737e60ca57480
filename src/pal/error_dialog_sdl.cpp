/*
 * Shows the error box through SDL and turns each press into a client command, until a command ends
 * the dialog. The box and the clipboard both go through the table from Sdl(), and a nonzero SDL
 * result hands the same request to the null dialog.
 */
#include "pal/error_dialog_sdl.h"

#include <string>
#include <vector>

#include "pal/sdl_library.h"

namespace pal {

namespace {

class SdlErrorDialog final : public Dialog {
 public:
  int32_t RunErrorDialog(ErrorDialogClient* client) override {
    for (;;) {
      // Buttons and text are taken from the client anew each round, since the command that brought
      // the box back may have changed them.
      std::vector<SDL_MessageBoxButtonData> buttons;
      buttons.push_back({SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(ErrorDialogButton::kAbort), "Abort"});
      if (client->IgnoreAllowed()) {
        buttons.push_back(
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(ErrorDialogButton::kIgnore), "Ignore"});
      }
      buttons.push_back({0, static_cast<int>(ErrorDialogButton::kCopy), "Copy"});
      buttons.push_back({0, static_cast<int>(ErrorDialogButton::kClear), "Clear"});
      // A cleared text shows one blank.
      const char* text = client->Text();
      SDL_MessageBoxData box{};
      box.flags = SDL_MESSAGEBOX_ERROR;
      box.window = nullptr;  // no owner window
      box.title = ErrorDialogLayout::kCaption;
      box.message = text != nullptr && *text != '\0' ? text : " ";
      box.numbuttons = static_cast<int>(buttons.size());
      // Points into the vector, which must stay unchanged until the box returns.
      box.buttons = buttons.data();
      int pressed = -1;
      if (Sdl().SDL_ShowMessageBox(&box, &pressed) != 0) return GetNullDialog().RunErrorDialog(client);
      // Closing the box without a button answers as Abort does.
      const ErrorDialogButton button =
          pressed < 0 ? ErrorDialogButton::kAbort : static_cast<ErrorDialogButton>(pressed);
      int32_t result = 1;
      if (client->Command(button, &result)) return result;
    }
  }

  void SetClipboardText(const char* text, size_t length) override {
    // SDL takes a terminated string without a length, so the first `length` bytes are copied; null
    // text becomes an empty string.
    const std::string copy(text != nullptr ? text : "", text != nullptr ? length : 0);
    if (Sdl().SDL_SetClipboardText(copy.c_str()) != 0) GetNullDialog().SetClipboardText(text, length);
  }
};

}  // namespace

std::unique_ptr<Dialog> ErrorDialog_CreateSdl() { return std::make_unique<SdlErrorDialog>(); }

}  // namespace pal
