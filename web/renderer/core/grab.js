// When the panel asks the shell for the keyboard. The overlay normally never has the keyboard; the
// shell hands it over on grabKeyboard() (and pauses the hotkeys meanwhile) and gives it back to
// the previous application on releaseKeyboard().
//
// The page grabs when the panel opens (so that Escape and the panel's keys reach it rather than
// the application below) and when a text field (or the hotkey recorder) takes focus, and keeps
// the keyboard while the user moves on through the panel with the keyboard. It gives it back when
// focus leaves the text fields by pointer, leaves the panel, or the window loses focus. A release
// is held back for a moment so that clicking from one field into the next does not bounce the
// keyboard between applications.
//
// A list box opened by pointer shows its choices in a popup of its own, which takes the window's
// focus while it is open: that loss of focus is the list's, and the keyboard stays.

export const RELEASE_DELAY_MS = 180;
// How long after a list box is pressed its popup may still take the window's focus.
export const LIST_POPUP_MS = 1000;

export class KeyboardGrab {
  constructor({ api, timers = globalThis, releaseDelay = RELEASE_DELAY_MS }) {
    this.api = api;
    this.timers = timers;
    this.releaseDelay = releaseDelay;
    this.held = false;
    this.pending = null;
    this.listOpen = false;
    this.listTimer = null;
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

  // The panel opened: its keys (Escape closes it) go to the page.
  panelOpened() {
    this.textFocused();
  }

  // A list box was pressed by pointer: its popup is about to take the window's focus. (The
  // window may get the focus itself first, from the same click.)
  listPressed() {
    this.listDone();
    this.listOpen = true;
    this.listTimer = this.timers.setTimeout(() => {
      this.listTimer = null;
      this.listOpen = false;
    }, LIST_POPUP_MS);
  }

  // Anything else was pressed: no popup is on its way.
  listDone() {
    if (this.listTimer !== null) this.timers.clearTimeout(this.listTimer);
    this.listTimer = null;
    this.listOpen = false;
  }

  // The window lost the focus. True when that is the user leaving (the keyboard is given back at
  // once), false when it is a list's popup opening.
  windowBlurred() {
    if (this.listOpen) {
      this.listDone();
      return false;
    }
    this.releaseNow();
    return true;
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
    this.listDone();
  }
}
