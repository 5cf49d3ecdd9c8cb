#pragma once
// What the desktop the program runs on offers, and the one call that hands
// pending window-system requests to it. Main thread only.

// Sends every request queued for the window system now. Changes that cause
// no repaint (a window's opacity) otherwise wait in the queue until the next
// input event arrives, so a fade run by a timer would stall.
void FlushWindowSystem();

// True when windows can be translucent: a compositing manager runs (X11) or
// the platform always composites (Wayland, offscreen). Asked each time, so a
// compositor started or stopped meanwhile is seen.
bool TranslucentWindowsAvailable();
