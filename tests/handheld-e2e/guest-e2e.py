#!/usr/bin/env python3
"""End-to-end run of the MTP provider inside a QEMU guest.

The guest boots Debian's kernel (fetched once with `apt-get download` and unpacked into the build
folder, never installed) from an initramfs assembled here out of this machine's own binaries:
busybox, udevd (also fetched and unpacked), the e2e driver and the provider libraries with the
libraries they load (libmtp, libusb, Qt). QEMU's usb-mtp device, serving a folder of this machine,
is plugged into the guest and pulled again through QEMU's monitor, while the driver in the guest
runs the desktop's docking notifier, device component and exchange-file operations:

    plug -> prepare (Inventory.dat written) -> read scans (Items.dat) -> pull -> plug ->
    Inventory.dat read back, Items.dat read -> clear -> done

The host checks the files in the served folder between the steps. QEMU's responder refuses to
rename objects, so the provider's replace-by-sending path is the one exercised.

What it costs on two cores without KVM, from a clean build folder: the kernel package (70.7 MB)
and udev (1.7 MB) downloaded in about 7 s and partly unpacked in 5 s, the initramfs (83 MB,
uncompressed, as the kernel unpacks it fastest) assembled in 2 s, the guest booted in 7 to 9 s
and the whole cycle run in 1 to 2 s: about 25 s. A build folder that has them keeps the
downloads (12 s).

Usage: guest-e2e.py --bin BUILD/bin --work BUILD/handheld-e2e [--items-lines N] [--runs N]
Exit code 77 (skipped) when qemu-system-x86_64 or the guest parts cannot be had.
"""

import argparse
import os
import shutil
import socket
import stat
import subprocess
import sys
import time

SKIP = 77
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci"]
BUSYBOX_TOOLS = ["sh", "mount", "mkdir", "insmod", "poweroff", "echo", "cat", "ls", "sleep"]


def log(text):
    print(f"guest-e2e: {text}", flush=True)


def skip(reason):
    log(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs).stdout


def fetch_debs(cache):
    """Debian's kernel and udev, downloaded once and unpacked in the cache."""
    os.makedirs(cache, exist_ok=True)
    depends = run(["apt-cache", "depends", "linux-image-amd64"])
    kernel_package = next((line.split()[-1] for line in depends.splitlines()
                           if "Depends: linux-image-" in line), None)
    if not kernel_package:
        skip("apt-cache names no kernel package for linux-image-amd64")
    unpacked = {}
    for package in (kernel_package, "udev"):
        target = os.path.join(cache, package)
        if not os.path.isdir(target):
            debs = [f for f in os.listdir(cache) if f.startswith(package + "_")]
            if not debs:
                started = time.monotonic()
                try:
                    run(["apt-get", "download", package], cwd=cache)
                except subprocess.CalledProcessError as error:
                    skip(f"apt-get download {package} failed: {error.stdout.strip()}")
                debs = [f for f in os.listdir(cache) if f.startswith(package + "_")]
                size = sum(os.path.getsize(os.path.join(cache, f)) for f in debs)
                log(f"downloaded {debs[0]} ({size / 1e6:.1f} MB) in "
                    f"{time.monotonic() - started:.1f} s")
            partial = target + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            os.makedirs(partial)
            # Only what the guest needs: the kernel package unpacks to 400 MB of modules.
            wanted = (["./boot/vmlinuz-*"] + [f"*/{m}.ko" for m in MODULES]
                      if package == kernel_package else ["./bin/udevadm"])
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", os.path.join(cache, debs[0])],
                                   stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", partial, "--wildcards"] + wanted,
                           stdin=tar.stdout, check=True)
            tar.stdout.close()
            if tar.wait() != 0:
                skip(f"cannot unpack {debs[0]}")
            os.rename(partial, target)
        unpacked[package] = target
    kernel_root = unpacked[kernel_package]
    boot = os.path.join(kernel_root, "boot")
    vmlinuz = os.path.join(boot, next(f for f in os.listdir(boot) if f.startswith("vmlinuz-")))
    return vmlinuz, kernel_root, unpacked["udev"]


def library_closure(paths, extra_dirs=()):
    """Every shared library the files load, as ldd finds them on this machine."""
    found = set()
    environment = dict(os.environ)
    if extra_dirs:
        environment["LD_LIBRARY_PATH"] = ":".join(extra_dirs)
    for path in paths:
        output = subprocess.run(["ldd", path], stdout=subprocess.PIPE, text=True,
                                env=environment).stdout
        for line in output.splitlines():
            parts = line.split()
            if "=>" in parts and len(parts) >= 3 and parts[2].startswith("/"):
                found.add(os.path.realpath(parts[2]) + "|" + parts[2])
            elif parts and parts[0].startswith("/"):
                found.add(os.path.realpath(parts[0]) + "|" + parts[0])
    return found


def copy_into(root, source, target):
    destination = root + target
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    shutil.copy2(source, destination)


def write_cpio(root, out_path):
    """An uncompressed newc archive of the tree: the kernel unpacks it fastest."""
    inode = 1

    def header(name, mode, size, nlink=1, rdev=0):
        nonlocal inode
        # ino mode uid gid nlink mtime filesize devmajor devminor rdevmajor rdevminor namesize
        # check
        fields = [inode, mode, 0, 0, nlink, 0, size, 0, 0, rdev >> 8, rdev & 0xFF,
                  len(name) + 1, 0]
        inode += 1
        text = "070701" + "".join(f"{v:08x}" for v in fields)
        data = text.encode() + name.encode() + b"\0"
        return data + b"\0" * ((4 - len(data) % 4) % 4)

    with open(out_path, "wb") as out:
        for directory, folders, files in os.walk(root):
            folders.sort()
            for name in sorted(folders) + sorted(files):
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    target = os.readlink(path).encode()
                    out.write(header(relative, st.st_mode, len(target)))
                    out.write(target + b"\0" * ((4 - len(target) % 4) % 4))
                elif stat.S_ISDIR(st.st_mode):
                    out.write(header(relative, st.st_mode, 0, 2))
                else:
                    with open(path, "rb") as f:
                        content = f.read()
                    out.write(header(relative, st.st_mode, len(content)))
                    out.write(content + b"\0" * ((4 - len(content) % 4) % 4))
        out.write(header("TRAILER!!!", 0, 0))


INIT = """#!/bin/sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /run /tmp /root
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
for m in {modules}; do insmod /modules/$m.ko; done
/lib/systemd/systemd-udevd --daemon
export HOME=/root XDG_RUNTIME_DIR=/run VARROWBY_HANDHELD=any VARROWBY_HANDHELD_ROOT=/nonexistent
export VARROWBY_HANDHELD_FOLDER=Quillet QT_QPA_PLATFORM=offscreen
{sanitizers}/opt/varrowby/handheld_e2e_driver
echo "E2E-EXIT: $?"
poweroff -f
"""


def build_initramfs(work, bindir, kernel_root, udev_root):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("bin", "proc", "sys", "dev", "run", "tmp", "modules", "opt/varrowby",
                   "usr/lib/systemd", "usr/lib64"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    # The same merged /usr as this machine's Debian 12.
    os.symlink("usr/lib", os.path.join(root, "lib"))
    os.symlink("usr/lib64", os.path.join(root, "lib64"))
    busybox = shutil.which("busybox")
    if not busybox:
        skip("busybox is not installed")
    shutil.copy2(busybox, os.path.join(root, "bin/busybox"))
    for tool in BUSYBOX_TOOLS:
        os.symlink("busybox", os.path.join(root, "bin", tool))
    udevadm = os.path.join(udev_root, "bin/udevadm")
    shutil.copy2(udevadm, os.path.join(root, "bin/udevadm"))
    os.symlink("/bin/udevadm", os.path.join(root, "usr/lib/systemd/systemd-udevd"))
    for module in MODULES:
        found = [os.path.join(d, f) for d, _, files in os.walk(kernel_root) for f in files
                 if f == module + ".ko"]
        if not found:
            skip(f"the kernel package has no {module}.ko")
        shutil.copy2(found[0], os.path.join(root, "modules", module + ".ko"))
    programs = [os.path.join(bindir, name) for name in
                ("handheld_e2e_driver", "libvarrowby-rapi.so", "libvarrowby-rapi-mtp.so")]
    for program in programs:
        shutil.copy2(program, os.path.join(root, "opt/varrowby", os.path.basename(program)))
    for entry in library_closure(programs + [udevadm], [bindir]):
        real, named = entry.split("|")
        if os.path.dirname(named) == os.path.realpath(bindir):
            continue
        if named.startswith("/lib/") or named.startswith("/lib64/"):
            named = "/usr" + named
        copy_into(root, real, named)
    # iconv's converters: libmtp speaks UCS-2 to the device, the exchange files are in the
    # desktop's code page.
    gconv = "/usr/lib/x86_64-linux-gnu/gconv"
    shutil.copytree(gconv, root + gconv, dirs_exist_ok=True)
    # A sanitizer build checks in the guest as on the host: the same options, and the
    # suppression files they name.
    sanitizers = ""
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        value = os.environ.get(name)
        if not value:
            continue
        options = value.split(":")
        for i, option in enumerate(options):
            if option.startswith("suppressions="):
                path = os.path.abspath(option.split("=", 1)[1])
                if os.path.isfile(path):
                    copy_into(root, path, path)
                options[i] = "suppressions=" + path
        sanitizers += f"export {name}='{':'.join(options)}'\n"
    with open(os.path.join(root, "init"), "w") as f:
        f.write(INIT.format(modules=" ".join(MODULES), sanitizers=sanitizers))
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initramfs.cpio")
    write_cpio(root, image)
    return image


def make_handheld(folder, items_lines):
    shutil.rmtree(folder, ignore_errors=True)
    app = os.path.join(folder, "Quillet", "Program Files", "Quillet")
    evidence = os.path.join(folder, "Quillet", "My Documents", "Evidence")
    os.makedirs(app)
    os.makedirs(evidence)
    os.makedirs(os.path.join(folder, "DCIM"))
    with open(os.path.join(app, "Quillet.exe"), "wb") as f:
        f.write(b"MZ")
    write_items(evidence, items_lines)
    return evidence


def write_items(evidence, lines):
    with open(os.path.join(evidence, "Items.dat"), "wb") as f:
        per_location = 1000
        for i in range(lines):
            if i % per_location == 0:
                f.write(b"LOCNO%010d\r\n" % (i // per_location + 1))
            f.write(b"EVP%07d\r\n" % i)


class Guest:
    def __init__(self, work, vmlinuz, initramfs):
        self.monitor_path = os.path.join(work, "monitor.sock")
        if os.path.exists(self.monitor_path):
            os.unlink(self.monitor_path)
        self.console = open(os.path.join(work, "console.log"), "w")
        self.process = subprocess.Popen(
            ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "1536", "-smp", "1",
             "-kernel", vmlinuz, "-initrd", initramfs,
             "-append", "console=ttyS0 quiet loglevel=3 panic=-1",
             "-display", "none", "-no-reboot", "-serial", "stdio",
             "-monitor", f"unix:{self.monitor_path},server,nowait",
             "-device", "qemu-xhci,id=xhci"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.monitor = None

    def line(self, deadline):
        while time.monotonic() < deadline:
            raw = self.process.stdout.readline()
            if not raw:
                return None
            text = raw.decode(errors="replace").rstrip("\r\n")
            self.console.write(text + "\n")
            self.console.flush()
            return text
        return None

    def command(self, text):
        if self.monitor is None:
            self.monitor = socket.socket(socket.AF_UNIX)
            for _ in range(100):
                try:
                    self.monitor.connect(self.monitor_path)
                    break
                except OSError:
                    time.sleep(0.05)
        self.monitor.sendall(text.encode() + b"\n")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.console.close()


def scenario(args, vmlinuz, initramfs, served):
    evidence = make_handheld(served, args.items_lines)
    guest = Guest(args.work, vmlinuz, initramfs)
    started = time.monotonic()
    deadline = started + args.timeout
    plugged_at = None
    result = {"ok": False}
    plug = (f"device_add usb-mtp,rootdir={served},readonly=off,desc=Scanner,id=handheld,"
            "bus=xhci.0")
    try:
        while True:
            text = guest.line(deadline)
            if text is None:
                log(f"the guest stopped or timed out; see {guest.console.name}")
                return result
            if not text.startswith("E2E"):
                continue
            log(f"[{time.monotonic() - started:6.1f} s] {text}")
            if text == "E2E: waiting":
                result["boot"] = time.monotonic() - started
                plugged_at = time.monotonic()
                guest.command(plug)
            elif text.startswith("E2E: connected"):
                result.setdefault("ready", []).append(time.monotonic() - plugged_at)
            elif text.startswith("E2E: scans") and "read in" in text:
                result["scans"] = int(text.split()[2])
                result["read_ms"] = int(text.split()[5])
            elif text == "E2E: pull me":
                names = sorted(os.listdir(evidence))
                with open(os.path.join(evidence, "Inventory.dat"), "rb") as f:
                    inventory = f.read().split(b"\r\n")
                if names != ["Inventory.dat", "Items.dat"] or inventory[0] != \
                        b"E2EKEY0000000000000001" or len(inventory) != 2 + 1500 + 1:
                    log(f"FAIL after prepare: {names}, {len(inventory)} lines")
                    return result
                guest.command("device_del handheld")
            elif text.startswith("E2E: disconnected"):
                # The handheld was scanning while away: new scans for the second docking.
                write_items(evidence, 3)
                plugged_at = time.monotonic()
                guest.command(plug)
            elif text.startswith("E2E: inventory key"):
                if "E2EKEY0000000000000001 lines 1502" not in text:
                    log("FAIL: Inventory.dat did not read back")
                    return result
            elif text == "E2E: PASS":
                left = sorted(os.listdir(evidence))
                if left:
                    log(f"FAIL: left on the device after clear: {left}")
                    return result
                result["total"] = time.monotonic() - started
            elif text.startswith("E2E-EXIT"):
                # The driver's own end counts too: a sanitizer's report at exit fails it.
                result["ok"] = "total" in result and text == "E2E-EXIT: 0"
                if not result["ok"]:
                    log(f"the driver ended with {text}; see {guest.console.name}")
                return result
            elif text.startswith("E2E: FAIL"):
                return result
    finally:
        guest.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--items-lines", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is not installed (scripts/install-deps installs it)")
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    prepared = time.monotonic()
    vmlinuz, kernel_root, udev_root = fetch_debs(os.path.join(args.work, "cache"))
    initramfs = build_initramfs(args.work, os.path.abspath(args.bin), kernel_root, udev_root)
    log(f"guest assembled in {time.monotonic() - prepared:.1f} s "
        f"(initramfs {os.path.getsize(initramfs) / 1e6:.0f} MB)")
    results = []
    for run_number in range(args.runs):
        result = scenario(args, vmlinuz, initramfs, os.path.join(args.work, "served"))
        if not result["ok"]:
            log("FAILED")
            return 1
        results.append(result)
        log(f"run {run_number + 1}: boot {result['boot']:.1f} s, plug to ready "
            + ", ".join(f"{r:.2f} s" for r in result["ready"])
            + f", {result['scans']} scans read in {result['read_ms']} ms, "
            f"whole cycle {result['total']:.1f} s")
    log("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
