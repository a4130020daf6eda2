import { describe, expect, it } from "vitest";
import { keyStateWords, modelFacts, sourceWords, withoutKey } from "./settings";
import type { KeyStatus } from "../api/types";

describe("key state words", () => {
  it.each([
    [{ status: "set", source: "keychain" }, "ok", "Set — kept in this computer's secret store", undefined],
    [{ status: "set", source: "env" }, "ok", "Set — from the environment variable GEMINI_API_KEY", "A key saved here is used instead of it."],
    [{ status: "notSet" }, "warn", "Not set", undefined],
    [{ status: "unavailable", detail: "Couldn't access platform secure storage: no bus" }, "error",
      "Unavailable — the secret store could not be read", "Couldn't access platform secure storage: no bus"],
  ] as const)("%o", (status, tone, label, detail) => {
    expect(keyStateWords("gemini", status as KeyStatus)).toEqual({ tone, label, ...(detail ? { detail } : {}) });
  });

  it("shows a set key whose provider's list failed as not ready, with the failure", () => {
    const refused = "OpenAI did not accept this key — check it in Settings";
    for (const source of ["keychain", "env"] as const) {
      expect(keyStateWords("openai", { status: "set", source }, refused)).toEqual({ tone: "error", label: "Set — but not ready", detail: refused });
    }
    expect(keyStateWords("openai", { status: "notSet" }, "No API key for openai.")).toEqual({ tone: "warn", label: "Not set" });
  });

  it("shows a key the provider refused when its models were read as not ready, before any list is opened", () => {
    const refused = "Google Gemini did not accept this key — check it in Settings";
    for (const source of ["keychain", "env"] as const) {
      expect(keyStateWords("gemini", { status: "set", source, refused })).toEqual({ tone: "error", label: "Set — but not ready", detail: refused });
    }
  });

  it("names every source, and shows an unknown one as it is", () => {
    expect(["pinned", "curated", "environment", "providerDefault"].map(sourceWords).every((w, i, all) => all.indexOf(w) === i)).toBe(true);
    expect(sourceWords("later")).toBe("later");
  });
});

describe("a failure text without the key", () => {
  const key = "sk-proj-4f9QmZx81";
  it.each([
    ["the whole key", `Incorrect API key provided: ${key}.`, "Incorrect API key provided: [the key]."],
    ["a starred echo", "Incorrect API key provided: sk-p*********Zx81. See your account.",
      "Incorrect API key provided: [the key] See your account."],
    ["the key twice", `${key} / ${key}`, "[the key] / [the key]"],
    ["no key at all", "could not reach openai: Connection refused", "could not reach openai: Connection refused"],
    ["stars that are not the key", "quota *** exceeded", "quota *** exceeded"],
  ])("%s", (_label, text, shown) => {
    expect(withoutKey(text, key)).toBe(shown);
  });

  it("leaves the text alone for a blank key", () => {
    expect(withoutKey("key verification failed for provider: 401", "  ")).toBe("key verification failed for provider: 401");
  });
});

describe("model facts", () => {
  it("says what is known of a model and nothing of what is not", () => {
    expect(modelFacts({ id: "m-1" })).toBe("");
    expect(modelFacts({ id: "m-2", displayName: "Model Two", supportsImageInput: true, supportsTools: false, contextWindow: 200000 }))
      .toBe("Model Two · reads images · 200,000 tokens");
    expect(modelFacts({ id: "e-1", displayName: "e-1", embedding: true })).toBe("embedding model");
  });
});
