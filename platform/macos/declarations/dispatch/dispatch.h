// Declarations of the libdispatch calls the macOS backend uses, written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac. Under ARC
// (deployment target 10.8 and later) dispatch objects are Objective-C objects.
#pragma once

#include <stdint.h>

#include <Foundation/NSObjectBase.h>

NS_ASSUME_NONNULL_BEGIN

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
@protocol OS_dispatch_semaphore <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;
typedef NSObject<OS_dispatch_semaphore>* dispatch_semaphore_t;
typedef void (^dispatch_block_t)(void);
typedef uint64_t dispatch_time_t;

#define DISPATCH_QUEUE_SERIAL nil
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull

VENNICK_OBJC_EXTERN dispatch_queue_t dispatch_queue_create(const char* _Nullable label,
                                                           dispatch_queue_attr_t _Nullable attr);
VENNICK_OBJC_EXTERN void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
VENNICK_OBJC_EXTERN dispatch_queue_t dispatch_get_main_queue(void);
// NULL for a negative count. UNCONFIRMED: the result's nullability (Apple's page says it returns
// NULL on failure; no header copy was checked); unspecified here.
VENNICK_OBJC_EXTERN dispatch_semaphore_t _Null_unspecified dispatch_semaphore_create(
    intptr_t value);
VENNICK_OBJC_EXTERN intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema);
VENNICK_OBJC_EXTERN intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema,
                                                     dispatch_time_t timeout);
VENNICK_OBJC_EXTERN dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
VENNICK_OBJC_EXTERN void dispatch_main(void) __attribute__((noreturn));

NS_ASSUME_NONNULL_END
