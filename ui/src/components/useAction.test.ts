import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BackendError } from "../api/client";
import { useAction, type RunOptions } from "./useAction";

// A work the test ends by hand, so that what shows while it runs can be read.
function pending() {
  let settle: (failure?: string) => void = () => {};
  const work = () =>
    new Promise<void>((resolve, reject) => {
      settle = (failure) => (failure === undefined ? resolve() : reject(new BackendError(failure)));
    });
  return { work, settle: (failure?: string) => settle(failure) };
}

describe("useAction", () => {
  it.each<[string, RunOptions<"saving"> | undefined, string | undefined, { busy: "saving" | boolean; error: string | null; ok: boolean }]>([
    ["a success", undefined, undefined, { busy: false, error: null, ok: true }],
    ["a failure, in the backend's words", undefined, "key refused", { busy: false, error: "key refused", ok: false }],
    ["a failure, its text passed through", { failure: (t) => t.replace("sk-1", "…") }, "bad key sk-1", { busy: false, error: "bad key …", ok: false }],
    ["a success that stays busy", { busy: "saving", stayBusy: true }, undefined, { busy: "saving", error: null, ok: true }],
    ["a failure that was to stay busy", { busy: "saving", stayBusy: true }, "no", { busy: false, error: "no", ok: false }],
  ])("after %s", async (_label, options, failure, after) => {
    const { result } = renderHook(() => useAction<"saving">());
    const step = pending();
    let ran: Promise<boolean> = Promise.resolve(false);
    act(() => {
      ran = result.current.run(step.work, options);
    });
    expect(result.current.busy).toBe(options?.busy ?? true);
    let ok = false;
    await act(async () => {
      step.settle(failure);
      ok = await ran;
    });
    expect({ busy: result.current.busy, error: result.current.error, ok }).toEqual(after);
  });

  it("clears the last failure as the next run starts, and can run without showing busy", async () => {
    const { result } = renderHook(() => useAction());
    await act(async () => {
      await result.current.run(() => Promise.reject("first refusal"));
    });
    expect(result.current.error).toBe("first refusal");
    const step = pending();
    let ran: Promise<boolean> = Promise.resolve(false);
    act(() => {
      ran = result.current.run(step.work, { busy: false });
    });
    expect(result.current).toMatchObject({ busy: false, error: null });
    await act(async () => {
      step.settle();
      await ran;
    });
    expect(result.current).toMatchObject({ busy: false, error: null });
  });
});
