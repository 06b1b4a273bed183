#pragma once

namespace quillmoor {

class AppDelegate;

// Starts control from outside: the dispatcher's handlers and activation tracking, the control
// socket, "quillmoor:" links from the delegate, and the automation actions on the session bus.
// Everything stops when the application quits.
void startControl(AppDelegate& delegate);

}
