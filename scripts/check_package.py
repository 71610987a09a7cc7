#!/usr/bin/env python3
"""check_package.py VERSION DIST_DIR SOURCE_DIR — the release packages that scripts/package.sh wrote, read
as a user receives them: exactly the expected names; each PE file of the architecture its folder says,
stripped and with no compiler runtime DLL among its imports; the version blocks named in VERSIONED there
and carrying the package's version; the module's exports
exactly its five names (Windows and native); and the native tree used as a user would: the installed
command finds its module in lib/quorvel/, and examples/host builds against the CMake package; the
manual page and the completion are there."""
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

MODULE_EXPORTS = sorted([
    "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
    "_ZN15CVXGlobalMemObjaSERKS_",
])
PE_MACHINES = {"x64": 0x8664, "x86": 0x014C}
OBJDUMP = {"x64": "x86_64-w64-mingw32-objdump", "x86": "i686-w64-mingw32-objdump"}
RUNTIME_DLLS = ("libstdc++", "libgcc", "libwinpthread")
# The executables whose version block carries the package's version in a string of ours.
VERSIONED = {"Quorvel.ax": "PackageVersion", "quorvel.exe": "ProductVersion"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def utf16(text):
    return text.encode("utf-16-le")


def check_pe(path, name, arch, version):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        return fail(f"{name}: not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return fail(f"{name}: no PE header")
    machine, _, _, _, symbols = struct.unpack_from("<HHIII", data, pe + 4)
    if machine != PE_MACHINES[arch]:
        fail(f"{name}: machine 0x{machine:04X}, not {arch}")
    if symbols != 0:
        fail(f"{name}: not stripped ({symbols} symbols)")
    base = os.path.basename(name)
    if base in VERSIONED and utf16("VS_VERSION_INFO") not in data:
        fail(f"{name}: no version block")
    # A version block's string: the key in UTF-16 with its terminator, padding to four bytes, the value.
    value = re.escape(utf16(VERSIONED.get(base, ""))) + b"\0\0(\0\0)?" + re.escape(utf16(version) + b"\0\0")
    if base in VERSIONED and not re.search(value, data):
        fail(f"{name}: its version block's {VERSIONED[base]} is not {version}")
    dump = subprocess.run([OBJDUMP[arch], "-p", path], check=True, capture_output=True, text=True).stdout
    imports = [line.split()[-1] for line in dump.splitlines() if "DLL Name:" in line]
    if any(dll.lower().startswith(RUNTIME_DLLS) for dll in imports):
        fail(f"{name}: needs the compiler's runtime: {imports}")
    if base == "Quorvel.ax":
        exports, table = [], False
        for line in dump.splitlines():
            if line.startswith("[Ordinal/Name Pointer] Table"):
                table = True
            elif table and line.strip().startswith("["):
                exports.append(line.split()[-1])
            elif table and not line.strip():
                table = False
        if sorted(exports) != MODULE_EXPORTS:
            fail(f"{name}: exports {sorted(exports)}")
    print(f"checked: {name} ({arch}, imports {' '.join(imports)})")


def check_windows(path, version, work):
    expected = {
        "x64/Quorvel.ax", "x64/quorvel.exe", "x86/Quorvel.ax", "x86/quorvel.exe",
        "include/quorvel/mpeg_source_control.h", "include/quorvel/platform/windows_api.h",
        "README.txt", "LICENSE.txt",
    }
    with zipfile.ZipFile(path) as archive:
        names = {n for n in archive.namelist() if not n.endswith("/")}
        if names != expected:
            fail(f"{os.path.basename(path)}: missing {sorted(expected - names)}, unexpected {sorted(names - expected)}")
        archive.extractall(work)
    for arch in ("x64", "x86"):
        for name in (f"{arch}/Quorvel.ax", f"{arch}/quorvel.exe"):
            if name in names:
                check_pe(os.path.join(work, name), name, arch, version)
    readme = open(os.path.join(work, "README.txt"), encoding="utf-8").read()
    for needed in ("regsvr32", "quorvel.exe register", "--default-source", "unregister"):
        if needed not in readme:
            fail(f"README.txt says nothing of {needed}")


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return head[:4] == b"\x7fELF" and struct.unpack_from("<H", head, 18)[0]


def check_native(path, source_dir, work, media_file):
    required = {
        "bin/quorvel", "lib/quorvel/Quorvel.ax", "lib/libquorvel_platform.a",
        "include/quorvel/mpeg_source_control.h", "include/quorvel/platform/windows_api.h",
        "include/quorvel/platform/native/base/win_types.h",
        "lib/cmake/Quorvel/QuorvelConfig.cmake", "lib/cmake/Quorvel/QuorvelConfigVersion.cmake",
        "share/doc/quorvel/LICENSE", "share/man/man1/quorvel.1", "share/bash-completion/completions/quorvel",
    }
    with tarfile.open(path) as archive:
        names = {m.name for m in archive.getmembers() if not m.isdir()}
        archive.extractall(work)
    if not required <= names:
        fail(f"{os.path.basename(path)}: missing {sorted(required - names)}")
    stray = sorted(n for n in names if n.split("/")[0] not in ("bin", "lib", "include", "share"))
    if stray or "bin/Quorvel.ax" in names:
        fail(f"{os.path.basename(path)}: outside the install tree's folders: {stray + (['bin/Quorvel.ax'] if 'bin/Quorvel.ax' in names else [])}")
    for name in ("bin/quorvel", "lib/quorvel/Quorvel.ax"):
        full = os.path.join(work, name)
        if elf_machine(full) != 62:
            fail(f"{name}: not an x86-64 ELF file")
        sections = subprocess.run(["readelf", "-S", "-W", full], check=True, capture_output=True, text=True).stdout
        if ".symtab" in sections:
            fail(f"{name}: not stripped")
    symbols = subprocess.run(["nm", "-D", "--defined-only", os.path.join(work, "lib/quorvel/Quorvel.ax")],
                             check=True, capture_output=True, text=True).stdout
    exports = sorted(line.split()[-1] for line in symbols.splitlines() if line.split()[1:2] in (["T"], ["W"]))
    if exports != MODULE_EXPORTS:
        fail(f"lib/quorvel/Quorvel.ax: exports {exports}")

    # The command as installed: no registration (an empty store), so it must find the module itself.
    env = dict(os.environ, QUORVEL_REGISTRY=os.path.join(work, "empty-store"))
    run = subprocess.run([os.path.join(work, "bin/quorvel"), "info", media_file], env=env, capture_output=True,
                         text=True)
    if run.returncode != 0:
        fail(f"bin/quorvel info from the package: {run.stderr.strip()}")
    build = os.path.join(work, "host-build")
    for command in (["cmake", "-S", os.path.join(source_dir, "examples/host"), "-B", build, "-G", "Ninja",
                     f"-DCMAKE_PREFIX_PATH={work}"],
                    ["cmake", "--build", build]):
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            fail("examples/host against the package: " + run.stdout[-2000:] + run.stderr[-2000:])
            break
    print(f"checked: {os.path.basename(path)} ({len(names)} files)")


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: check_package.py VERSION DIST_DIR SOURCE_DIR MEDIA_FILE")
    version, dist, source_dir, media_file = sys.argv[1:]
    windows = os.path.join(dist, f"quorvel-{version}-windows.zip")
    native = os.path.join(dist, f"quorvel-{version}-linux-x86_64.tar.gz")
    with tempfile.TemporaryDirectory() as work:
        for path, check in ((windows, lambda w: check_windows(windows, version, w)),
                            (native, lambda w: check_native(native, source_dir, w, media_file))):
            if not os.path.exists(path):
                fail(f"no {path}")
                continue
            sub = os.path.join(work, os.path.basename(path))
            os.makedirs(sub)
            check(sub)
    if failures:
        sys.exit(f"{len(failures)} problem(s) with the packages")
    print("packages: all as expected")


if __name__ == "__main__":
    main()
