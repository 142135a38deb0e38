/* vyra-uihelper-x11 PID OPTIONS
 *
 * A small native X11 tool the UI helper's browser wrapper starts beside the browser. It finds the
 * top-level window whose _NET_WM_PID is PID and gives it the hints the browser cannot be asked for:
 *   titlebar=0  _MOTIF_WM_HINTS with decorations 0 (the window manager drops title bar and frame);
 *   fixed=1     WM_NORMAL_HINTS with minimum size = maximum size = the window's size.
 * The browser may write its own hints again later, so the tool watches both properties and puts its
 * own back until the window or the process is gone. It gives up when no window shows within 30 s.
 * OPTIONS is a comma-separated list such as "titlebar=0,fixed=1". */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

static int g_no_title = 0;
static int g_fixed = 0;
static int g_width = 0;
static int g_height = 0;

static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

static int option(const char* options, const char* name)
{
    size_t n = strlen(name);
    const char* p = options;
    while (p && *p)
    {
        if (strncmp(p, name, n) == 0 && p[n] == '=')
            return atoi(p + n + 1);
        p = strchr(p, ',');
        if (p)
            ++p;
    }
    return -1;
}

static long window_pid(Display* d, Window w, Atom pid_atom)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = (long)*(unsigned long*)data;
    if (data)
        XFree(data);
    return pid;
}

/* The managed client windows (_NET_CLIENT_LIST), else the root's children. */
static Window find_window(Display* d, long pid)
{
    Window root = DefaultRootWindow(d);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom list_atom = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after, i;
    unsigned char* data = NULL;
    Window found = 0;
    if (XGetWindowProperty(d, root, list_atom, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32)
    {
        Window* windows = (Window*)data;
        for (i = 0; i < count && !found; ++i)
            if (window_pid(d, windows[i], pid_atom) == pid)
                found = windows[i];
    }
    if (data)
        XFree(data);
    if (!found)
    {
        Window r, parent, *children = NULL;
        unsigned int n = 0, k;
        if (XQueryTree(d, root, &r, &parent, &children, &n))
        {
            for (k = 0; k < n && !found; ++k)
            {
                XWindowAttributes a;
                if (window_pid(d, children[k], pid_atom) == pid && XGetWindowAttributes(d, children[k], &a) &&
                    a.class == InputOutput && a.width > 1 && a.height > 1)
                    found = children[k];
            }
            if (children)
                XFree(children);
        }
    }
    return found;
}

static void apply_motif(Display* d, Window w)
{
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    /* flags (decorations), functions, decorations, input mode, status; typed as the hint's own atom. */
    long hints[5] = {2, 0, 0, 0, 0};
    XChangeProperty(d, w, motif, motif, 32, PropModeReplace, (unsigned char*)hints, 5);
}

static int motif_ok(Display* d, Window w)
{
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format, ok = 0;
    unsigned long count, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, w, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 3)
    {
        unsigned long* v = (unsigned long*)data;
        ok = (v[0] & 2) && v[2] == 0;
    }
    if (data)
        XFree(data);
    return ok;
}

static void apply_fixed(Display* d, Window w)
{
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    if (!hints)
        return;
    XGetWMNormalHints(d, w, hints, &supplied);
    if ((hints->flags & PMinSize) && (hints->flags & PMaxSize) && hints->min_width == g_width &&
        hints->max_width == g_width && hints->min_height == g_height && hints->max_height == g_height)
    {
        XFree(hints);
        return;
    }
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = g_width;
    hints->min_height = hints->max_height = g_height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
}

int main(int argc, char** argv)
{
    long pid;
    Display* d;
    Window w = 0;
    int tries;
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s PID titlebar=0|1,fixed=0|1\n", argv[0]);
        return 2;
    }
    pid = strtol(argv[1], NULL, 10);
    g_no_title = option(argv[2], "titlebar") == 0;
    g_fixed = option(argv[2], "fixed") == 1;
    if (pid <= 1 || (!g_no_title && !g_fixed))
        return 0;
    d = XOpenDisplay(NULL);
    if (!d)
        return 1;
    XSetErrorHandler(ignore_errors);
    for (tries = 0; tries < 300 && !w; ++tries)
    {
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            return 0;
        w = find_window(d, pid);
        if (!w)
            usleep(100000);
    }
    if (!w)
        return 1;
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a))
            return 1;
        g_width = a.width;
        g_height = a.height;
    }
    XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    if (g_no_title)
        apply_motif(d, w);
    if (g_fixed)
        apply_fixed(d, w);
    XFlush(d);
    for (;;)
    {
        fd_set set;
        struct timeval wait = {0, 500000};
        int fd = ConnectionNumber(d);
        while (XPending(d))
        {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == w)
                return 0;
            if (e.type == PropertyNotify)
            {
                if (g_no_title && !motif_ok(d, w))
                    apply_motif(d, w);
                if (g_fixed && e.xproperty.atom == XA_WM_NORMAL_HINTS)
                    apply_fixed(d, w);
                XFlush(d);
            }
        }
        FD_ZERO(&set);
        FD_SET(fd, &set);
        select(fd + 1, &set, NULL, NULL, &wait);
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            return 0;
    }
}
