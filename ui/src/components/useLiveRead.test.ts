import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useLiveRead, type LiveEvents } from "./useLiveRead";

// A backend whose reads the test answers by hand, and one event source the hook listens to.
function backend() {
  const answers: ((value: string[]) => void)[] = [];
  const read = () => new Promise<string[]>((resolve) => answers.push(resolve));
  const listeners = new Set<(word: string) => void>();
  const answer = async (n: number, value: string[]) => {
    await act(async () => answers[n](value));
  };
  const emit = (word: string) => act(() => listeners.forEach((l) => l(word)));
  return { answers, read, listeners, answer, emit };
}

// The live state: the words heard since the screen opened, and whether a read has settled them.
interface Heard {
  words: string[];
  settled: number;
}

function events(b: ReturnType<typeof backend>, more: Partial<LiveEvents<string[], Heard, string>> = {}): LiveEvents<string[], Heard, string> {
  return {
    initial: () => ({ words: [], settled: 0 }),
    listen: (on) => {
      b.listeners.add(on);
      return [() => b.listeners.delete(on)];
    },
    apply: (live, word) => ({ ...live, words: [...live.words, word] }),
    ...more,
  };
}

describe("useLiveRead", () => {
  it("lays the events beside the read, remembering what had been heard when the data shown was asked for", async () => {
    const b = backend();
    const { result } = renderHook(() => useLiveRead(() => b.read(), [], events(b)));
    b.emit("early");
    await b.answer(0, ["stored"]);
    expect(result.current.load).toEqual({ state: "ready", data: ["stored"] });
    expect(result.current.askedAt?.words).toEqual([]);

    b.emit("later");
    let done = false;
    act(() => void result.current.reload().then(() => (done = true)));
    b.emit("after the ask");
    expect(done).toBe(false);
    await b.answer(1, ["stored", "more"]);
    expect(done).toBe(true);
    expect(result.current.live.words).toEqual(["early", "later", "after the ask"]);
    expect(result.current.askedAt?.words).toEqual(["early", "later"]);
  });

  it("settles the live state as each read comes, and reads again after an event the data lacks", async () => {
    const b = backend();
    const { result } = renderHook(() =>
      useLiveRead(() => b.read(), [], events(b, {
        readAgainAfter: (word, data) => !data?.includes(word),
        settle: (live) => ({ ...live, settled: live.settled + 1 }),
      })),
    );
    await b.answer(0, ["known"]);
    expect(result.current.live.settled).toBe(1);

    b.emit("known");
    expect(b.answers).toHaveLength(1);
    b.emit("new");
    expect(b.answers).toHaveLength(2);
    await b.answer(1, ["known", "new"]);
    expect(result.current.live).toEqual({ words: ["known", "new"], settled: 2 });
  });

  it("listens once, and no more once the screen has gone", () => {
    const b = backend();
    const { rerender, unmount } = renderHook(() => useLiveRead(() => b.read(), [], events(b)));
    rerender();
    expect(b.listeners.size).toBe(1);
    unmount();
    expect(b.listeners.size).toBe(0);
  });
});
