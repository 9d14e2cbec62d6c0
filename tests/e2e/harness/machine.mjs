// SPDX-License-Identifier: GPL-3.0-or-later
// The machines the end-to-end tests run on, each behind one interface.
// Every file in machines/ exports `machines`: descriptors of the form
//
//   { name, title, version(), slowFirstSession, capabilities, start(opts, {glyphs}) }
//
// `start` resolves, once the machine has reached the session's commands, to
// a running machine (its fields `bootMs`, `attempts`, `startFailures`) with:
//
//   frame({after, timeout})      the latest frame {seq, width, height, rgb,
//                                dac6to8?, textCellWidth?}, or one newer than
//                                `after` within `timeout` ms, else null
//                                (after = Infinity: just wait `timeout`)
//   keys([{code, pressed, gapMs}])
//   readFile(dosPath) → Uint8Array | null, fileExists(dosPath),
//   listDir(dosPath) → [{name, size, dir}] | null
//   exitCode({timeout})          the last command's, once it ended; a timeout
//                                throws an error with `timedOut` set
//   stdout()                     what DOS wrote to its console (or the text
//                                screen where that cannot be seen)
//   sound() → {samples, rate, stale?}    everything heard since the start
//   waitForSilence({ms, afterMs, timeout})
//   finish()                     afterwards sound() is complete (may end the
//                                machine; its disks stay readable)
//   close()
//   dead                         an error once the machine itself died
//                                (with `emulatorCrash` when a rerun may help)
//
// and, where its capabilities say so, exitCodes() ("every exit code"),
// run(commandLine, {timeout, type}) ("shell") and hold(ms, {times, gapMs})
// ("holds the emulator").  A new machine is one more file in machines/.
import fs from "node:fs";

/**
 * What a machine can do that not every machine can; tests ask for these
 * (`s.has(name)`, `machinesWith(name)`) instead of naming machines.
 */
export const CAPABILITIES = {
  "measures silences": "sound on the machine's own time line, silences included: a tone has a start and a gap a length",
  "mounted folders": "drives as host folders (`drives: {A: {type: 'floppy', freesize}, D: {readonly}}`), read back as they are",
  "holds the emulator": "hold(ms): keeps the emulator busy as a loaded host would",
  "BIOS bell": "the BIOS rings the bell for character 07h written through INT 10h",
  "emulated time": "the processor runs its cycles per emulated millisecond and the timers follow emulated time, not the host's clock: a stall of the host is not seen by the program",
  "exact tones": "pitches within 0.01 % of 1193182/divisor and lengths within about a millisecond, each signal measured on its own",
  tones: "{pitch, periods}: how far a measured tone may be from the program's, as a fraction of its pitch and in periods of its length",
  "every frame": "a frame on every change of the screen, so each step of a fade is seen",
  "Ctrl+Break": "Ctrl+Pause reaches the BIOS as Ctrl+Break (INT 1Bh once, 0000h in the buffer)",
  "doubled mode 13h": "mode 13h comes as a 640x400 frame (each pixel doubled) rather than 320x200",
  "read-only drives": "{drive, options}: a drive a write fails on (`drives: {[drive]: {files, ...options}}`)",
  "every exit code": "exitCodes(): every command's exit code so far",
  shell: "`shell: true` leaves the machine at the prompt; run(commandLine) types one command and returns its exit code",
  "real DOS kernel": "a real DOS kernel on a real BIOS: real critical errors, full disks, throttled drives (`drives: {B: {freeKB, readonly}, D: {bytesPerSecond}}`)",
};

const dir = new URL("./machines/", import.meta.url);
/** Every machine, in the order of their files and of each file's list. */
export const MACHINES = [];
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith(".mjs")).sort()) {
  const mod = await import(new URL(file, dir));
  for (const m of mod.machines || []) {
    for (const cap of Object.keys(m.capabilities))
      if (!(cap in CAPABILITIES)) throw new Error(`machine ${m.name}: unknown capability ${JSON.stringify(cap)}`);
    MACHINES.push(m);
  }
}

export function machineNamed(name) {
  const m = MACHINES.find((x) => x.name === name);
  if (!m) throw new Error(`backend must be one of ${MACHINES.map((x) => x.name).join(", ")}; not ${JSON.stringify(name)}`);
  return m;
}

/** A machine's capability: its value (true, or what it says) or undefined. */
export function capability(name, cap) {
  if (!(cap in CAPABILITIES)) throw new Error(`unknown capability ${JSON.stringify(cap)}`);
  return machineNamed(name).capabilities[cap] || undefined;
}

/** Names of the machines that have every one of `caps`. */
export function machinesWith(...caps) {
  return MACHINES.filter((m) => caps.every((c) => capability(m.name, c))).map((m) => m.name);
}
