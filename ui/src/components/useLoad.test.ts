import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BackendError } from "../api/client";
import { useLoad } from "./useLoad";

// A backend whose answers the test gives by hand, in any order; it records what was asked.
function backend() {
  const asked: string[] = [];
  const answers: ((value: string | Error) => void)[] = [];
  const read = (what: string) =>
    new Promise<string>((resolve, reject) => {
      asked.push(what);
      answers.push((v) => (v instanceof Error ? reject(v) : resolve(v)));
    });
  const answer = async (n: number, value: string | Error) => {
    await act(async () => answers[n](value));
  };
  return { asked, read, answer };
}

describe("useLoad", () => {
  it("reads on mount, again when what it reads or what it is told changes, and keeps the data meanwhile", async () => {
    const b = backend();
    const { result, rerender } = renderHook(({ id, version }) => useLoad(() => b.read(id), [id], [version]), {
      initialProps: { id: "a", version: 0 },
    });
    expect(result.current[0]).toEqual({ state: "loading" });
    await b.answer(0, "A");
    expect(result.current[0]).toEqual({ state: "ready", data: "A" });

    rerender({ id: "a", version: 0 });
    expect(b.asked).toEqual(["a"]); // nothing changed: no read
    rerender({ id: "a", version: 1 });
    rerender({ id: "b", version: 1 });
    expect(b.asked).toEqual(["a", "a", "b"]);
    expect(result.current[0]).toEqual({ state: "loading", data: "A" });
  });

  it("keeps only the answer of the last read, whatever order the answers come in", async () => {
    const b = backend();
    const { result, rerender } = renderHook(({ id }) => useLoad(() => b.read(id), [id]), { initialProps: { id: "a" } });
    rerender({ id: "b" });
    await b.answer(1, "B");
    await b.answer(0, "A");
    expect(result.current[0]).toEqual({ state: "ready", data: "B" });
  });

  it("re-reads on reload with the latest read, and says a failure in the backend's words", async () => {
    const b = backend();
    const { result } = renderHook(() => useLoad(() => b.read("x"), []));
    await b.answer(0, "X");
    act(() => result.current[1]());
    await b.answer(1, new BackendError("the matter is gone"));
    expect(result.current[0]).toEqual({ state: "error", error: "the matter is gone", data: "X" });
    expect(b.asked).toEqual(["x", "x"]);
  });
});
