// zelk-login on macOS: shows a sign-in page in the system's web
// authentication session and prints the callback address it receives. This
// file is the whole platform side of the helper, over AppKit, Dispatch and
// AuthenticationServices: the event loop on the main queue and run loop, the
// web session, the invisible anchor window, and main. What the helper decides
// (answers, exit statuses, stop and parent watch) is in helper.cpp.
// Built on macOS only, as Objective-C++ with automatic reference counting.
#import <AppKit/AppKit.h>
#import <AuthenticationServices/AuthenticationServices.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "login/command_line.hpp"
#include "login/helper.hpp"

// The application's delegate and the session's presentation anchor.
@interface Login : NSObject <NSApplicationDelegate, ASWebAuthenticationPresentationContextProviding>
@property(nonatomic, strong) NSWindow* window;  // nil until launched
// `launch` starts the sign-in once the application has finished launching.
- (instancetype)initWithLaunch:(void (^)(void))launch NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
@end

namespace {

// nil when the text is not UTF-8.
NSString* ns_string(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

std::string utf8(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? std::string(bytes) : std::string();
}

// Every task runs on the main thread: the main queue and the main run loop.
class MainLoop final : public login::EventLoop {
 public:
  void after(std::chrono::milliseconds delay, Task task) override {
    const int64_t ns = std::chrono::nanoseconds(delay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ns), dispatch_get_main_queue(), ^{
      task();
    });
  }

  void every(std::chrono::milliseconds interval, Task task) override {
    [NSTimer scheduledTimerWithTimeInterval:static_cast<double>(interval.count()) / 1000.0
                                    repeats:YES
                                      block:^(NSTimer*) {
                                        task();
                                      }];
  }

  void on_stop_signal(Task task) override {
    const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) {
      // Ignored, the signal no longer ends the process; the source still sees it.
      std::signal(signals[i], SIG_IGN);
      dispatch_source_t source = dispatch_source_create(
          DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signals[i]), 0, dispatch_get_main_queue());
      dispatch_source_set_event_handler(source, ^{
        task();
      });
      dispatch_resume(source);
      sources_[i] = source;
    }
  }

  void end(login::Ending ending) override { std::exit(login::finish(ending)); }

 private:
  dispatch_source_t sources_[3];  // keeps the signal sources alive
};

// The system's web authentication session.
class AuthSession final : public login::WebSession {
 public:
  // The object whose window the sign-in sheet attaches to.
  void set_anchor(Login* anchor) { anchor_ = anchor; }

  bool start(const login::Request& request, Completion done) override {
    NSString* page = ns_string(request.url);
    NSString* scheme = ns_string(request.callback_scheme);
    NSURL* url = page != nil ? [NSURL URLWithString:page] : nil;
    if (url == nil || scheme == nil) return false;
    session_ = [[ASWebAuthenticationSession alloc]
              initWithURL:url
        callbackURLScheme:scheme
        completionHandler:^(NSURL* callback, NSError* error) {
          login::Answer answer;
          if (callback != nil) answer.callback = utf8(callback.absoluteString);
          if (error != nil) {
            const bool cancelled = [error.domain isEqualToString:ASWebAuthenticationSessionErrorDomain] &&
                                   error.code == ASWebAuthenticationSessionErrorCodeCanceledLogin;
            answer.error = login::SessionError{cancelled, utf8(error.localizedDescription)};
          }
          // The helper lives on the main thread; the framework may answer elsewhere.
          dispatch_async(dispatch_get_main_queue(), ^{
            done(answer);
          });
        }];
    session_.presentationContextProvider = anchor_;
    session_.prefersEphemeralWebBrowserSession = request.private_session ? YES : NO;
    return [session_ start];
  }

  void cancel() override { [session_ cancel]; }

 private:
  Login* anchor_ = nil;
  ASWebAuthenticationSession* session_ = nil;
};

// The one delegate, kept for the life of the process: the application holds
// its delegate weakly.
Login* g_login = nil;

}  // namespace

@implementation Login {
  void (^launch_)(void);
}

- (instancetype)initWithLaunch:(void (^)(void))launch {
  if ((self = [super init])) launch_ = [launch copy];
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 380, 420)
                                                 styleMask:NSWindowStyleMaskBorderless
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  window.releasedWhenClosed = NO;
  window.opaque = NO;
  window.backgroundColor = NSColor.clearColor;
  window.level = NSFloatingWindowLevel;
  [window center];
  [window makeKeyAndOrderFront:nil];
  self.window = window;
  [NSApp activateIgnoringOtherApps:YES];
  launch_();
}

- (ASPresentationAnchor)presentationAnchorForWebAuthenticationSession:(ASWebAuthenticationSession*)session {
  (void)session;
  return self.window;
}

@end

int main(int argc, const char* argv[]) {
  @autoreleasepool {
    // A reader that went away must not kill us by signal: the write fails and
    // the status says so.
    std::signal(SIGPIPE, SIG_IGN);
    auto address = login::check_command_line(argc, argv);
    NSString* page = address ? ns_string(*address) : nil;
    if (page == nil || [NSURL URLWithString:page] == nil) return login::finish(login::failure(login::kUsage));

    NSApplication* app = [NSApplication sharedApplication];
    [app setActivationPolicy:NSApplicationActivationPolicyAccessory];  // no Dock icon, no menu bar

    // Never freed: the process ends from inside their tasks.
    auto* loop = new MainLoop();
    auto* session = new AuthSession();
    auto* helper = new login::Helper(
        *loop, *session,
        login::Request{*address, std::string(login::kCallbackScheme),
                       login::private_session(std::getenv(login::kEphemeralVariable))},
        [] { return static_cast<long>(getppid()); });
    g_login = [[Login alloc] initWithLaunch:^{
      helper->launch();
    }];
    session->set_anchor(g_login);
    app.delegate = g_login;

    helper->watch();  // the stop signals, then the parent watch
    [app run];
  }
  // The run loop returned without an ending: nothing was signed in.
  return login::finish(std::nullopt);
}
