// When the panel asks the shell for the keyboard. The overlay normally never has the keyboard; the
// shell hands it over on grabKeyboard() (and pauses the hotkeys meanwhile) and gives it back to
// the previous application on releaseKeyboard().
//
// The page grabs when a text field (or the hotkey recorder) takes focus, and keeps the keyboard
// while the user moves on through the panel with the keyboard. It gives it back when focus
// leaves the text fields by pointer, leaves the panel, or the window loses focus. A release is
// held back for a moment so that clicking from one field into the next does not bounce the
// keyboard between applications.

export const RELEASE_DELAY_MS = 180;

export class KeyboardGrab {
  constructor({ api, timers = globalThis, releaseDelay = RELEASE_DELAY_MS }) {
    this.api = api;
    this.timers = timers;
    this.releaseDelay = releaseDelay;
    this.held = false;
    this.pending = null;
  }

  cancelRelease() {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
  }

  // A text field or the recorder has focus.
  textFocused() {
    this.cancelRelease();
    if (this.held) return;
    this.held = true;
    this.api.grabKeyboard();
  }

  // Another control inside the panel has focus.
  otherFocused(byKeyboard) {
    if (byKeyboard) this.cancelRelease();
    else this.releaseSoon();
  }

  // Focus went out of the panel.
  focusLeft() {
    this.releaseSoon();
  }

  releaseSoon() {
    if (!this.held || this.pending !== null) return;
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      this.releaseNow();
    }, this.releaseDelay);
  }

  releaseNow() {
    this.cancelRelease();
    if (!this.held) return;
    this.held = false;
    this.api.releaseKeyboard();
  }

  // The panel closed: the shell has given the keyboard back already.
  panelClosed() {
    this.cancelRelease();
    this.held = false;
  }
}
