// Declarations of the ImageIO calls the macOS backend uses (PNG output), written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

CF_ASSUME_NONNULL_BEGIN

typedef struct CF_BRIDGED_TYPE(id) CGImageDestination* CGImageDestinationRef;

VENNICK_EXTERN_C CGImageDestinationRef _Nullable CGImageDestinationCreateWithURL(
    CFURLRef url, CFStringRef type, size_t count,
    CFDictionaryRef _Nullable options) CF_RETURNS_RETAINED;
VENNICK_EXTERN_C void CGImageDestinationAddImage(CGImageDestinationRef idst, CGImageRef image,
                                                 CFDictionaryRef _Nullable properties);
VENNICK_EXTERN_C bool CGImageDestinationFinalize(CGImageDestinationRef idst);

CF_ASSUME_NONNULL_END
