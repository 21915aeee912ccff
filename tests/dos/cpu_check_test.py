#!/usr/bin/env python3
"""Runs a DOS program's processor check on emulated 8086, 80286 and 386 CPUs.

    cpu_check_test.py PROGRAM.EXE PROGRAM.elf

DOSBox emulates nothing older than a 386, so the message path of crt0.S's
processor check cannot run there. This test loads the .EXE as DOS does (the
MZ header's entry point, stack and the PSP in DS and ES) into the Unicorn
x86 emulator in 16-bit mode and runs it from its entry until it reaches
dos_cpu_checked (from the ELF's symbols) or ends through int 21h.

Unicorn's processor behaves like a 386 or later in real mode. The older
processors differ from it, for this check, only in what FLAGS bits 12-15
read back after POPF, and PUSHF is the only way to read them; so after each
PUSHF the pushed word is made what the older processor would have pushed:

  8086/8088/80186   bits 12-15 always 1
  80286 (real mode) bits 12-15 always 0
  386 in virtual-8086 mode with IOPL 3 (a memory manager running DOS in a
                    task): IOPL (bits 12-13) always 3, bit 15 always 0

An 8086 or 80286 must get "This installer needs an 80386 or later." on
standard output (int 21h 09h) and exit status 8 (int 21h 4Ch) before any
instruction beyond dos_cpu_checked; a 386, with or without a memory
manager, must reach dos_cpu_checked with no DOS call, its stack where DOS
put it and the interrupt and direction flags as it found them.
"""

import struct
import subprocess
import sys

from unicorn import UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_INTR, UC_MODE_16, Uc, UcError
from unicorn.x86_const import (UC_X86_REG_AX, UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_DX,
                               UC_X86_REG_EFLAGS, UC_X86_REG_ES, UC_X86_REG_IP, UC_X86_REG_SP,
                               UC_X86_REG_SS)

MESSAGE = b"This installer needs an 80386 or later.\r\n"
OLD_CPU_STATUS = 8
LOAD_SEGMENT = 0x1000  # where "DOS" loads the image; the PSP is the 256 bytes before it
ENTRY_FLAGS = 0x0202   # IF set, as DOS starts a program

MODELS = {
    # name: (function of the pushed FLAGS word, is it a 386?)
    "8086": (lambda f: f | 0xF000, False),
    "80286": (lambda f: f & 0x0FFF, False),
    "386": (lambda f: f & 0x7FFF, True),
    "386 virtual-8086, IOPL 3": (lambda f: (f & 0x4FFF) | 0x3000, True),
}


def symbol(elf, name):
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit(f"{elf}: no symbol {name}")


def load(exe_path):
    """The MZ image and its entry registers, relative to LOAD_SEGMENT."""
    data = open(exe_path, "rb").read()
    (magic, last_page, pages, relocs, header_paras, _min, _max, ss, sp, _sum, ip, cs,
     _reloc_at, _overlay) = struct.unpack_from("<2s13H", data)
    assert magic == b"MZ", f"{exe_path}: no MZ header"
    assert relocs == 0, "the image needs relocations; this loader does not do them"
    size = pages * 512 - (512 - last_page if last_page else 0)
    return data[header_paras * 16:size], cs, ip, ss, sp


def run(model, exe, end_offset):
    image, cs, ip, ss, sp = load(exe)
    adjust, _ = MODELS[model]
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    uc.mem_map(0, 0x110000)  # 1 MiB and the HMA: all real mode can reach
    uc.mem_write(LOAD_SEGMENT * 16, image)
    psp = LOAD_SEGMENT - 0x10
    uc.mem_write(psp * 16, b"\xCD\x20")  # PSP:0 int 20h, as DOS puts it there
    for reg, value in ((UC_X86_REG_CS, LOAD_SEGMENT + cs), (UC_X86_REG_IP, ip),
                       (UC_X86_REG_SS, LOAD_SEGMENT + ss), (UC_X86_REG_SP, sp),
                       (UC_X86_REG_DS, psp), (UC_X86_REG_ES, psp),
                       (UC_X86_REG_EFLAGS, ENTRY_FLAGS)):
        uc.reg_write(reg, value)

    result = {"out": b"", "exit": None, "calls": [], "steps": 0}
    state = {"after_pushf": False}

    def on_code(uc, address, size, _):
        result["steps"] += 1
        if result["steps"] > 10000:
            uc.emu_stop()  # a loop: the check never got anywhere
        if state["after_pushf"]:
            top = uc.reg_read(UC_X86_REG_SS) * 16 + uc.reg_read(UC_X86_REG_SP)
            pushed = struct.unpack("<H", uc.mem_read(top, 2))[0]
            uc.mem_write(top, struct.pack("<H", adjust(pushed)))
        state["after_pushf"] = uc.mem_read(address, 1)[0] == 0x9C

    def on_interrupt(uc, number, _):
        ax = uc.reg_read(UC_X86_REG_AX)
        result["calls"].append((number, ax >> 8))
        if number == 0x21 and ax >> 8 == 0x09:
            at = uc.reg_read(UC_X86_REG_DS) * 16 + uc.reg_read(UC_X86_REG_DX)
            text = bytes(uc.mem_read(at, 256))
            result["out"] += text[:text.find(b"$")] if b"$" in text else b"<no $ in 256 bytes>"
        elif number == 0x21 and ax >> 8 == 0x4C:
            result["exit"] = ax & 0xFF
            uc.emu_stop()
        else:
            uc.emu_stop()

    uc.hook_add(UC_HOOK_CODE, on_code)
    uc.hook_add(UC_HOOK_INTR, on_interrupt)
    start = (LOAD_SEGMENT + cs) * 16 + ip
    try:
        uc.emu_start(start, (LOAD_SEGMENT + cs) * 16 + end_offset)
    except UcError as e:
        result["error"] = str(e)
    result["ip"] = uc.reg_read(UC_X86_REG_IP)
    result["sp"] = uc.reg_read(UC_X86_REG_SP)
    result["flags"] = uc.reg_read(UC_X86_REG_EFLAGS)
    result["entry_sp"] = sp
    return result


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    exe, elf = sys.argv[1], sys.argv[2]
    end = symbol(elf, "dos_cpu_checked")
    failed = 0
    for model, (_, is_386) in MODELS.items():
        r = run(model, exe, end)
        problems = []
        if "error" in r:
            problems.append(f"emulation stopped: {r['error']}")
        if is_386:
            if r["ip"] != end:
                problems.append(f"stopped at {r['ip']:04X}h, not at dos_cpu_checked ({end:04X}h)")
            if r["calls"]:
                problems.append(f"called interrupts {r['calls']}")
            if r["sp"] != r["entry_sp"]:
                problems.append(f"SP {r['sp']:04X}h, DOS set {r['entry_sp']:04X}h")
            found = MODELS[model][0](ENTRY_FLAGS)  # the flags as the program can see them
            if (r["flags"] ^ found) & 0x7600:  # IF, DF, IOPL, NT
                problems.append(f"FLAGS {r['flags']:04X}h, found {found:04X}h")
        else:
            if r["out"] != MESSAGE:
                problems.append(f"printed {r['out']!r}")
            if r["exit"] != OLD_CPU_STATUS:
                problems.append(f"exit status {r['exit']} (interrupts {r['calls']})")
            if r["ip"] >= end and r["exit"] is None:
                problems.append("ran past dos_cpu_checked")
        verdict = "FAIL" if problems else "ok"
        what = ("reached dos_cpu_checked" if r["exit"] is None and r["ip"] == end else
                f"printed {r['out']!r}, exit status {r['exit']}")
        print(f"{verdict} {model}: {what}" + ("".join("\n    " + p for p in problems)))
        failed += bool(problems)
    print(f"{len(MODELS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
