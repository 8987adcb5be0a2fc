// The SDL window opened for real under the X server: sizes, samples, swap interval, monitors,
// the Vulkan surface, and opening without a display.
#include "platform/sdl_window.h"
#include "platform/window.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace vesk;
using platform::Window;
using platform::WindowDesc;

namespace {

// GL 1.0 entry points, fetched through the window like every other.
using ClearColorFn = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using ClearFn = void (*)(GLbitfield);
using ReadPixelsFn = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using GetIntegervFn = void (*)(GLenum, GLint*);

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LiveWindow : public test::LiveWindowTest {};

// The pixel at (x, y) of the GL back buffer after clearing it to one colour.
uint32_t clearedPixel(Window& w, float r, float g, float b) {
    // GL calls act on the context current in this thread, so the caller makes the window's context
    // current first.
    auto clearColor = reinterpret_cast<ClearColorFn>(w.glProcAddress("glClearColor"));
    auto clear = reinterpret_cast<ClearFn>(w.glProcAddress("glClear"));
    auto readPixels = reinterpret_cast<ReadPixelsFn>(w.glProcAddress("glReadPixels"));
    // 0 cannot be mistaken for a success: the clear uses full alpha, so the colours the tests
    // expect end in FF.
    if (!clearColor || !clear || !readPixels) return 0;
    clearColor(r, g, b, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    // One RGBA pixel fills the four bytes exactly. The fixed spot 10,10 lies inside every window
    // drawn here, the smallest being 200 by 100.
    readPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Packed as 0xRRGGBBAA whatever the byte order of the machine, so magenta reads 0xFF00FFFF.
    return uint32_t{px[0]} << 24 | uint32_t{px[1]} << 16 | uint32_t{px[2]} << 8 | px[3];
}

int glInteger(Window& w, GLenum name) {
    auto getIntegerv = reinterpret_cast<GetIntegervFn>(w.glProcAddress("glGetIntegerv"));
    // Stays -1 when the function cannot be found, a value no sample count has.
    GLint v = -1;
    if (getIntegerv) getIntegerv(name, &v);
    return v;
}

} // namespace

// Runs one GL window through its basic queries. The sizes in pixels equal the requested ones
// because this X server reports no scale, so a point is a pixel.
TEST_F(LiveWindow, GlWindowSizesAndPlace) {
    auto w = openWindow(desc(1280, 720));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pixelWidth(), 1280);
    EXPECT_EQ(w->pixelHeight(), 720);
    EXPECT_EQ(w->displayScale(), 96) << "the X server reports no scale";
    EXPECT_EQ(w->captionHeight(), 40.0f);
    EXPECT_FALSE(w->ownCaption());
    EXPECT_EQ(w->captionHover(), 0);
    EXPECT_TRUE(w->makeGlCurrent());
    EXPECT_EQ(clearedPixel(*w, 1.0f, 0.0f, 1.0f), 0xFF00FFFFu) << "the GL context draws into the window";
    w->swapBuffers();

    int dw = 0, dh = 0;
    w->desktopSize(&dw, &dh);
    EXPECT_EQ(dw, 1280);
    EXPECT_EQ(dh, 1024);

    // A request of 100 by 50 is below the minimum and comes out as 160 by 90. Both the pixel size
    // and position() must show the corrected size; the 640 by 480 request further down passes
    // unchanged.
    w->place(30, 40, 100, 50);
    EXPECT_EQ(w->pixelWidth(), 160);
    EXPECT_EQ(w->pixelHeight(), 90);
    int x = 0, y = 0, pw = 0, ph = 0;
    w->position(&x, &y, &pw, &ph);
    EXPECT_EQ(pw, 160);
    EXPECT_EQ(ph, 90);

    w->place(0, 0, 640, 480);
    EXPECT_EQ(w->pixelWidth(), 640);
    EXPECT_EQ(w->pixelHeight(), 480);
}

// The expected values are worked out from what the driver accepts at run time, so the test holds
// on servers with different support.
TEST_F(LiveWindow, SwapIntervalSurvivesRefusedAdaptiveVsync) {
    auto w = openWindow(desc(320, 240));
    ASSERT_TRUE(w);
    // What the driver accepts. GLX on this X server refuses -1 (no tear control), and may
    // refuse every interval.
    const bool adaptive = SDL_GL_SetSwapInterval(-1) == 0;
    const bool plain = SDL_GL_SetSwapInterval(1) == 0;
    const bool off = SDL_GL_SetSwapInterval(0) == 0;
    // Taken after the three probes, so this is whatever they left behind, and the value that must
    // remain if every interval is refused.
    const int before = SDL_GL_GetSwapInterval();
    w->setSwapInterval(true);
    // Turning it on prefers -1 and falls back to 1. If -1 is refused and 1 accepted, 1 is
    // expected.
    EXPECT_EQ(SDL_GL_GetSwapInterval(), adaptive ? -1 : plain ? 1 : before);
    w->setSwapInterval(false);
    // If 0 is refused, the interval stays where the previous call put it, hence the same chain
    // again behind the first choice.
    EXPECT_EQ(SDL_GL_GetSwapInterval(), off ? 0 : adaptive ? -1 : plain ? 1 : before);
    w->setSwapInterval(true);
    // The window goes on drawing and presenting.
    EXPECT_TRUE(w->makeGlCurrent());
    EXPECT_EQ(clearedPixel(*w, 0.0f, 0.0f, 1.0f), 0x0000FFFFu);
    w->swapBuffers();
}

// First shows that the server really refuses 8 and 6 samples, since otherwise getting 4 below
// would say nothing about stepping down.
TEST_F(LiveWindow, MultisampleRequestsStepDown) {
    // What this X server offers: no GL visual with 8 or 6 samples, one with 4.
    for (int samples : {8, 6}) {
        // GL attributes are global to SDL and outlast a window, so leftovers from earlier windows
        // are cleared before each probe.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
        SDL_Window* raw = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        EXPECT_EQ(raw, nullptr) << samples << " samples were expected to fail here";
        if (raw) SDL_DestroyWindow(raw);
    }
    WindowDesc d = desc(320, 240);
    d.samples = 8;
    auto w = openWindow(d);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->makeGlCurrent());
    // 8 was requested and 4 arrived, so open() lowered the count until a window could be made
    // instead of failing.
    EXPECT_EQ(glInteger(*w, GL_SAMPLES), 4);
    EXPECT_EQ(w->pixelWidth(), 320);
}

// With a single screen there is no other monitor: the function returns false but still fills in
// that screen's area. The variables start at -1 to show that they are written. A null window is
// accepted and gives the same width.
TEST_F(LiveWindow, MonitorsOfTheXServer) {
    auto w = openWindow(desc(320, 240));
    ASSERT_TRUE(w);
    int x = -1, y = -1, width = -1, height = -1;
    EXPECT_FALSE(platform::otherMonitorWorkArea(w.get(), x, y, width, height));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    x = y = width = height = -1;
    EXPECT_FALSE(platform::otherMonitorWorkArea(nullptr, x, y, width, height));
    EXPECT_EQ(width, 1280);

    EXPECT_TRUE(platform::onSomeMonitor(100, 100, 640, 480));
    // The screen is 1280 wide, so from x 1180 exactly 100 of 200 columns are visible, and from x
    // 1181 only 99.
    EXPECT_TRUE(platform::onSomeMonitor(1180, 100, 200, 100)) << "half on the screen";
    EXPECT_FALSE(platform::onSomeMonitor(1181, 100, 200, 100));
    EXPECT_FALSE(platform::onSomeMonitor(-3000, -3000, 100, 100));
}

TEST_F(LiveWindow, FullscreenAndBack) {
    auto w = openWindow(desc(640, 480));
    ASSERT_TRUE(w);
    w->setFullscreen(true, 0, 0);
    EXPECT_TRUE(w->isFullscreen());
    // The height starts at -1 so that the 0 of a hidden bar cannot be just the initial value.
    float cx = 0, cy = 0, size = 0, height = -1;
    w->captionButtons(&cx, &cy, &size, &height);
    EXPECT_EQ(height, 0.0f);
    // The size passed when leaving full screen becomes the window's size; it does not return to
    // 640 by 480.
    w->setFullscreen(false, 400, 300);
    EXPECT_FALSE(w->isFullscreen());
    EXPECT_EQ(w->pixelWidth(), 400);
    EXPECT_EQ(w->pixelHeight(), 300);
    w->setFullscreen(true, 0, 0);
    // Placing a full-screen window also takes it out of full screen, and the minimum size still
    // applies: 50 by 20 becomes 160 by 90.
    w->place(10, 10, 50, 20);
    EXPECT_FALSE(w->isFullscreen());
    EXPECT_EQ(w->pixelWidth(), 160);
    EXPECT_EQ(w->pixelHeight(), 90);
}

TEST_F(LiveWindow, PopoutSharesTheMainContext) {
    auto main = openWindow(desc(320, 240));
    ASSERT_TRUE(main);
    WindowDesc d = desc(200, 100);
    // The description holds a plain pointer to the sharing window. Locals are destroyed in reverse
    // order, so the popout goes before main.
    d.share = main.get();
    auto popout = openWindow(d);
    ASSERT_TRUE(popout);
    EXPECT_TRUE(popout->makeGlCurrent());
    EXPECT_EQ(clearedPixel(*popout, 0.0f, 1.0f, 0.0f), 0x00FF00FFu);
    EXPECT_TRUE(main->makeGlCurrent());

    // A Vulkan window has no GL context to share.
    WindowDesc vk = desc(64, 64);
    vk.useGl = false;
    auto vkWindow = openWindow(vk);
    ASSERT_TRUE(vkWindow);
    WindowDesc sharing = desc(64, 64);
    sharing.share = vkWindow.get();
    // Opened by hand, because openWindow() would record the expected failure as a test failure.
    auto failed = platform::createWindow();
    std::string error;
    EXPECT_FALSE(failed->open(sharing, &error));
    EXPECT_EQ(error, "the shared window has no OpenGL context");
    // A window that failed to open must still answer this call, with false.
    EXPECT_FALSE(failed->makeGlCurrent());
}

namespace {

// Filled in by onVulkanMessage through its user pointer. It keeps the number of messages and the
// text of the first, which becomes the failure text of the final check.
struct VulkanMessages {
    int count = 0;
    std::string first;
};

VKAPI_ATTR VkBool32 VKAPI_CALL onVulkanMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                               VkDebugUtilsMessageTypeFlagsEXT,
                                               const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    auto* m = static_cast<VulkanMessages*>(user);
    if (m->count++ == 0) m->first = data->pMessage ? data->pMessage : "";
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask for it to
    // be aborted.
    return VK_FALSE;
}

} // namespace

// Walks from the window's loader function through an instance and a device to a surface that can
// present, then tears it down and expects no warning or error message.
TEST_F(LiveWindow, VulkanSurfaceOnLavapipe) {
    WindowDesc d = desc(320, 240);
    d.useGl = false;
    auto w = openWindow(d);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->makeGlCurrent());

    std::vector<const char*> extensions = w->vulkanInstanceExtensions();
    // Copied into strings because std::find on plain C strings would compare addresses, not text.
    std::vector<std::string> names(extensions.begin(), extensions.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "VK_KHR_surface"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "VK_KHR_xlib_surface"), names.end());

    auto lookup = reinterpret_cast<PFN_vkGetInstanceProcAddr>(w->vulkanProcAddress());
    ASSERT_NE(lookup, nullptr);
    // vkCreateInstance is looked up with a null instance, as none exists yet. The functions
    // further down need the real instance.
    auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(lookup(nullptr, "vkCreateInstance"));
    ASSERT_NE(createInstance, nullptr);

    VulkanMessages messages;
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = onVulkanMessage;
    messenger.pUserData = &messages;

    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // Chained here, the messenger covers vkCreateInstance and vkDestroyInstance themselves. The
    // messages object must therefore outlive the instance, and its count is read only after the
    // destruction.
    info.pNext = &messenger;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(createInstance(&info, nullptr, &instance), VK_SUCCESS);

    // The instance must reach lavapipe.
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(lookup(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(lookup(instance, "vkGetPhysicalDeviceProperties"));
    uint32_t count = 0;
    // The first call only fetches the count, the second fills the array sized from it.
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    enumerate(instance, &count, devices.data());
    ASSERT_FALSE(devices.empty());
    VkPhysicalDeviceProperties props{};
    properties(devices[0], &props);
    // Lavapipe's device name contains "llvmpipe"; any other name means that a different driver was
    // picked.
    EXPECT_NE(std::strstr(props.deviceName, "llvmpipe"), nullptr) << props.deviceName;

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    EXPECT_TRUE(w->createVulkanSurface(instance, &surface));
    EXPECT_NE(surface, VK_NULL_HANDLE);
    auto supported = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        lookup(instance, "vkGetPhysicalDeviceSurfaceSupportKHR"));
    VkBool32 canPresent = VK_FALSE;
    // Asks about queue family 0 of that device.
    EXPECT_EQ(supported(devices[0], 0, surface, &canPresent), VK_SUCCESS);
    EXPECT_TRUE(canPresent);

    // The surface belongs to the instance and has to go first; validation reports child objects
    // still alive when the instance is destroyed.
    reinterpret_cast<PFN_vkDestroySurfaceKHR>(lookup(instance, "vkDestroySurfaceKHR"))(instance, surface, nullptr);
    reinterpret_cast<PFN_vkDestroyInstance>(lookup(instance, "vkDestroyInstance"))(instance, nullptr);
    EXPECT_EQ(messages.count, 0) << messages.first;
}

// Child body: opens a window with whatever display the parent left.
TEST(LiveWindowChild, DISABLED_Open) {
    // The DISABLED_ prefix keeps this out of normal runs; the test below starts it by name in a
    // child process. It asserts nothing about the outcome, so a failed open still exits with 0 and
    // the parent reads the printed line.
    auto w = platform::createWindow();
    WindowDesc d;
    d.width = 64;
    d.height = 64;
    // A start value that open() replaces when it gives a reason, so an untouched error shows in
    // the output.
    std::string error = "(none)";
    const bool opened = w->open(d, &error);
    std::printf("\nopened=%d error=<%s>\n", opened, error.c_str());
}

// Needs a process of its own, since video starts once per process and may already be running in
// this one.
TEST(LiveWindowNoDisplay, OpenFailsWithTheVideoReason) {
    test::ChildOptions o;
    o.env["SDL_VIDEODRIVER"] = "x11";
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    auto r = test::runTestInChild("LiveWindowChild.DISABLED_Open", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the start of the reason is matched; the rest is whatever SDL reports.
    EXPECT_NE(r.out.find("opened=0 error=<SDL video: "), std::string::npos) << r.out;
}

namespace {

// Raises the window and waits until the X server has given it the keyboard.
bool focus(Window& w) {
    // Up to ten seconds, raising again now and then: a loaded X server answers late.
    for (int i = 0; i < 1000 && !w.hasInputFocus(); ++i) {
        // With 10 ms per round, this raises the window about twice a second.
        if (i % 50 == 0) w.raise();
        SDL_Delay(10);
        // Focus changes reach SDL as events, so without pumping the loop condition could not
        // change.
        SDL_PumpEvents();
    }
    return w.hasInputFocus();
}

SDL_Point globalMouse() {
    SDL_PumpEvents();
    SDL_Point p{};
    SDL_GetGlobalMouseState(&p.x, &p.y);
    return p;
}

} // namespace

TEST_F(LiveWindow, MouseNeedsInputFocus) {
    auto a = openWindow(desc(320, 240));
    ASSERT_TRUE(a);
    // The windows are placed apart, a at x 0..319 and b from x 400, so the pointer is never over
    // both.
    a->place(0, 0, 320, 240);
    auto b = openWindow(desc(320, 240));
    ASSERT_TRUE(b);
    b->place(400, 300, 320, 240);
    ASSERT_TRUE(focus(*b));
    ASSERT_FALSE(a->hasInputFocus());

    b->warpMouse(20, 30);
    const SDL_Point onB = globalMouse();
    // Window coordinates plus b's origin: 400 + 20 and 300 + 30.
    EXPECT_EQ(onB.x, 420);
    EXPECT_EQ(onB.y, 330);
    // Without the focus check the pointer would jump to 5,5, inside a.
    a->warpMouse(5, 5);
    const SDL_Point still = globalMouse();
    EXPECT_EQ(still.x, onB.x) << "no warp without focus";
    EXPECT_EQ(still.y, onB.y);

    auto* nativeA = static_cast<SDL_Window*>(a->nativeHandle());
    auto* nativeB = static_cast<SDL_Window*>(b->nativeHandle());
    a->confineMouse(true);
    // SDL returns null when a window has no confining rectangle.
    EXPECT_EQ(SDL_GetWindowMouseRect(nativeA), nullptr) << "no confining without focus";
    b->confineMouse(true);
    // SDL owns the rectangle, so it is read before confinement is switched off.
    const SDL_Rect* r = SDL_GetWindowMouseRect(nativeB);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->w, 320);
    EXPECT_EQ(r->h, 240);
    b->confineMouse(false);
    EXPECT_EQ(SDL_GetWindowMouseRect(nativeB), nullptr);

    // The pointer is over b: hiding takes effect there at once, showing anywhere.
    b->showCursor(false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    b->showCursor(true);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    // The pointer is still at 420,330 over b, so hiding the cursor for a must not affect what is
    // shown now.
    a->showCursor(false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "the pointer is not over a";
    a->showCursor(true);
}
