#!/usr/bin/env python3
"""Start-up of the app beside a minimal Qt Quick window, on a private Xvfb display with Qt's
default platform plugin and a private session bus: time from process start to the first rendered
frame of the window (and the CPU time spent by then, which the machine's load hardly changes),
and the peak resident memory once the window is up. Usage: startup.py [build dir] [runs]"""
import os, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
programs = {
    "tandrel": os.path.join(build, "app/main/tandrel"),
    "minimal Qt Quick window": os.path.join(build, "bench/app/window/minimal_quick_window"),
}

read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                         "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
os.close(write_fd)
display = ":" + os.read(read_fd, 16).decode().strip()

# A session bus as on a desktop; without one the D-Bus library would start a bus of its own for
# the display (autolaunch) inside the measured start.
read_fd, write_fd = os.pipe()
bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                        f"--print-address={write_fd}"], pass_fds=(write_fd,),
                       stderr=subprocess.DEVNULL)
os.close(write_fd)
bus_address = os.read(read_fd, 4096).decode().strip()


def measure(path, home):
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    runtime = tempfile.mkdtemp()  # its own instance lock, so a running app is not raised instead
    env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, QSG_RENDER_TIMING="1",
               DBUS_SESSION_BUS_ADDRESS=bus_address)
    start = time.monotonic()
    child = subprocess.Popen([path], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             text=True)
    first_frame = cpu = None
    for line in child.stderr:  # Qt Quick reports every rendered frame with this category on
        if "Frame rendered" in line or "Frame prepared" in line:
            first_frame = time.monotonic() - start
            with open(f"/proc/{child.pid}/stat") as stat:  # all its threads; load hardly moves it
                fields = stat.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            break
    time.sleep(1.5)  # let the start-up work (discovery) settle before reading the peak
    with open(f"/proc/{child.pid}/status") as status:
        peak_kb = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    child.terminate()
    child.wait(timeout=10)
    return first_frame, peak_kb / 1024, cpu


def report(title, fresh_home):
    """Runs the programs in turn (so a change in the machine's load hits both alike) and prints
    the medians and their ratio. A fresh home is a first start ever (Qt's shader cache empty);
    a kept home, warmed by one unmeasured start, is every later start."""
    homes = {name: tempfile.mkdtemp() for name in programs}
    if not fresh_home:
        for name, path in programs.items():
            measure(path, homes[name])
    samples = {name: [] for name in programs}
    for _ in range(runs):
        for name, path in programs.items():
            samples[name].append(measure(path, tempfile.mkdtemp() if fresh_home else homes[name]))
    print(f"== {title}")
    results = {}
    for name in programs:
        frames = [s[0] * 1000 for s in samples[name] if s[0] is not None]
        peaks = [s[1] for s in samples[name]]
        cpus = [s[2] * 1000 for s in samples[name] if s[2] is not None]
        results[name] = (statistics.median(frames), statistics.median(peaks),
                         statistics.median(cpus))
        print(f"{name:26s} first frame {results[name][0]:7.1f} ms (median of {len(frames)}, "
              f"min {min(frames):.1f}, max {max(frames):.1f}), CPU time to it "
              f"{results[name][2]:6.0f} ms   peak RSS {results[name][1]:6.1f} MiB")
    app, base = results["tandrel"], results["minimal Qt Quick window"]
    print(f"ratio tandrel / minimal: first frame {app[0] / base[0]:.2f}x, "
          f"CPU time to it {app[2] / base[2]:.2f}x, peak memory {app[1] / base[1]:.2f}x")


try:
    report("first start (fresh home)", True)
    report("later start (home kept)", False)
finally:
    bus.terminate()
    xvfb.terminate()
