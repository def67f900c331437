#!/usr/bin/env python3
"""Start-up of the app beside a minimal Qt Quick window, on a private Xvfb display with Qt's
default platform plugin: time from process start to the first rendered frame of the window,
and the peak resident memory once the window is up. Usage: startup.py [build dir] [runs]"""
import os, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
programs = {
    "tandrel": os.path.join(build, "app/main/tandrel"),
    "minimal Qt Quick window": os.path.join(build, "bench/app/shell/minimal_quick_window"),
}

read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                         "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
os.close(write_fd)
display = ":" + os.read(read_fd, 16).decode().strip()


def measure(path):
    home = tempfile.mkdtemp()
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    runtime = tempfile.mkdtemp()  # its own instance lock, so a running app is not raised instead
    env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, QSG_RENDER_TIMING="1")
    start = time.monotonic()
    child = subprocess.Popen([path], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             text=True)
    first_frame = None
    for line in child.stderr:  # Qt Quick reports every rendered frame with this category on
        if "Frame rendered" in line or "Frame prepared" in line:
            first_frame = time.monotonic() - start
            break
    time.sleep(1.5)  # let the start-up work (discovery) settle before reading the peak
    with open(f"/proc/{child.pid}/status") as status:
        peak_kb = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    child.terminate()
    child.wait(timeout=10)
    return first_frame, peak_kb / 1024


try:
    results = {}
    for name, path in programs.items():
        samples = [measure(path) for _ in range(runs)]
        frames = [s[0] * 1000 for s in samples if s[0] is not None]
        peaks = [s[1] for s in samples]
        results[name] = (statistics.median(frames), statistics.median(peaks))
        print(f"{name:26s} first frame {results[name][0]:7.1f} ms (median of {len(frames)}, "
              f"min {min(frames):.1f}, max {max(frames):.1f})   peak RSS {results[name][1]:6.1f} MiB")
    app, base = results["tandrel"], results["minimal Qt Quick window"]
    print(f"ratio tandrel / minimal: first frame {app[0] / base[0]:.2f}x, "
          f"peak memory {app[1] / base[1]:.2f}x")
finally:
    xvfb.terminate()
