// Declarations of the AppKit classes the macOS backend uses, written from Apple's documentation
// for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <Foundation/Foundation.h>
#include <sys/types.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

// The classes the check keeps on the main thread carry NS_SWIFT_UI_ACTOR: NSApplication (Apple's
// main-actor class), and NSPasteboard and NSWorkspace, for which Apple documents no threading
// rule. NSRunningApplication does not: Apple's page calls it thread safe (its properties are
// returned atomically).
NS_SWIFT_UI_ACTOR
@interface NSApplication : NSObject
@property(class, readonly, strong) NSApplication* sharedApplication;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)run;
@end

@interface NSRunningApplication : NSObject
// nil when no application has the identifier (nullable in public copies of Apple's header, the
// project's API notes, "Later findings").
+ (nullable instancetype)runningApplicationWithProcessIdentifier:(pid_t)pid;
+ (NSArray<NSRunningApplication*>*)runningApplicationsWithBundleIdentifier:
    (NSString*)bundleIdentifier;
@property(readonly, getter=isTerminated) BOOL terminated;
@property(readonly) pid_t processIdentifier;
// nil when the application has no Info.plist (Apple's page).
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@end

@protocol NSPasteboardWriting <NSObject>
@end
@interface NSURL (NSPasteboardSupport) <NSPasteboardWriting>
@end

NS_SWIFT_UI_ACTOR
@interface NSPasteboard : NSObject
@property(class, readonly, strong) NSPasteboard* generalPasteboard;
- (NSInteger)clearContents;
- (BOOL)writeObjects:(NSArray<id<NSPasteboardWriting>>*)objects;
@end

NS_SWIFT_UI_ACTOR
@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
- (void)activateFileViewerSelectingURLs:(NSArray<NSURL*>*)fileURLs;
// The centre the workspace posts its own notices on (no other centre receives them).
@property(readonly, strong) NSNotificationCenter* notificationCenter;
@end

// The workspace's notices of regular applications launching and terminating (macOS 10.6); each
// holds the NSRunningApplication in its userInfo under NSWorkspaceApplicationKey.
VENNICK_OBJC_EXTERN NSNotificationName const NSWorkspaceDidLaunchApplicationNotification;
VENNICK_OBJC_EXTERN NSNotificationName const NSWorkspaceDidTerminateApplicationNotification;
VENNICK_OBJC_EXTERN NSString* const NSWorkspaceApplicationKey;

NS_ASSUME_NONNULL_END
