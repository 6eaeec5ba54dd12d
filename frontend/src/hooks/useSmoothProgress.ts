import { useEffect, useRef, useState } from 'react';

export const smoothDurationMs = 400;

const easeOutCubic = (t: number) => 1 - Math.pow(1 - t, 3);

/** The value shown at `elapsed` ms of a movement from `from` to `to`; exactly `to` once the time is up. */
export function smoothStep(from: number, to: number, elapsed: number, duration = smoothDurationMs): number {
  if (elapsed >= duration) return to;
  return Math.round(from + (to - from) * easeOutCubic(Math.max(0, elapsed) / duration));
}

/** Whether a new target is shown at once instead of eased towards. */
export function jumpsTo(shown: number, target: number): boolean {
  return target < shown || Math.abs(target - shown) <= 0.3;
}

/**
 * Eases a rising progress value on animation frames so that a bar fed by sparse events does not
 * jump; a falling value (a new import) is shown at once.
 */
export function useSmoothProgress(target: number): number {
  const [shown, setShown] = useState(target);
  const shownRef = useRef(target);
  const frame = useRef<number | null>(null);

  useEffect(() => {
    const show = (v: number) => {
      shownRef.current = v;
      setShown(v);
    };
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    const from = shownRef.current;
    if (jumpsTo(from, target)) {
      show(target);
      return;
    }
    let start: number | null = null;
    const step = (now: number) => {
      if (start === null) start = now;
      const v = smoothStep(from, target, now - start);
      show(v);
      frame.current = v === target && now - start >= smoothDurationMs ? null : requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [target]);

  return shown;
}
