// The marking of the platform operations that run on the main thread only: AppKit's (the
// pasteboard, the workspace, the application object) and the system prompts. The simulated
// desktop refuses them on any other thread, and scripts/check-macos.sh follows the logic's calls
// from the tap's callback and from the queues and threads it starts to see that none reaches one.
#pragma once

#if defined(__clang__)
// The marking Apple gives its main-actor API.
#define VENNICK_MAIN_THREAD __attribute__((swift_attr("@UIActor")))
#else
#define VENNICK_MAIN_THREAD
#endif
