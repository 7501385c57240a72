// Declarations of the ScreenCaptureKit classes the macOS backend uses, written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac. The framework
// is linked weakly; every class here is introduced after the deployment target (11.0), so the
// Darwin-target pass of the check rejects any use outside @available.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <sys/types.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCRunningApplication : NSObject
@property(readonly) pid_t processID;
@end

API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
@end

API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCWindow : NSObject
@property(nullable, readonly) SCRunningApplication* owningApplication;
@end

API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCShareableContent : NSObject
+ (void)getShareableContentExcludingDesktopWindows:(BOOL)excludeDesktopWindows
                               onScreenWindowsOnly:(BOOL)onScreenWindowsOnly
                                 completionHandler:
                                     (void (^)(SCShareableContent* _Nullable shareableContent,
                                               NSError* _Nullable error))completionHandler;
@property(readonly) NSArray<SCDisplay*>* displays;
@property(readonly) NSArray<SCWindow*>* windows;
@end

API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCContentFilter : NSObject
- (instancetype)initWithDisplay:(SCDisplay*)display excludingWindows:(NSArray<SCWindow*>*)excluded;
@end

// UNCONFIRMED: the property attributes (assign, read-write) follow the generated bindings
// (docs.rs objc2-screen-capture-kit, SCStreamConfiguration); only the types are relied on.
API_AVAILABLE_MACOS_CLASS(12.3)
@interface SCStreamConfiguration : NSObject
@property(assign) CGRect sourceRect;
@property(assign) size_t width;
@property(assign) size_t height;
@property(assign) BOOL showsCursor;
@end

API_AVAILABLE_MACOS_CLASS(14.0)
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(void (^)(CGImageRef _Nullable sampleBuffer,
                                         NSError* _Nullable error))completionHandler;
@end

NS_ASSUME_NONNULL_END
