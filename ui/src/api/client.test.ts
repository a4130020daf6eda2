import { describe, expect, it } from "vitest";
import { api, BackendError, BRIDGE_MISSING_MESSAGE, BYTES_MALFORMED_MESSAGE, bytesFromJson, desktop, errorText, invoke, listen } from "./client";
import { installBridge } from "../test/fakeBridge";

describe("invoke", () => {
  it("resolves with the backend's result and sends the argument object as given", async () => {
    const bridge = installBridge({ get_matter: (a) => ({ echoed: a }) });
    await expect(invoke("get_matter", { matterId: "m-1" })).resolves.toEqual({ echoed: { matterId: "m-1" } });
    expect(bridge.invoke).toHaveBeenCalledWith("get_matter", { matterId: "m-1" });
  });

  it.each([
    ["a plain string", "matter not found: 0f0e", "matter not found: 0f0e"],
    ["an Error", new Error("actor is dead — cannot send message"), "actor is dead — cannot send message"],
    ["an object with a message", { message: "invalid args" }, "invalid args"],
    ["an empty string", "", ""],
  ])("rejects with the backend's text when it rejects with %s", async (_label, rejection, text) => {
    installBridge({ close_matter: () => Promise.reject(rejection) });
    const failure = await invoke("close_matter", { matterId: "x" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect((failure as BackendError).message).toBe(text);
  });

  it("fails with a clear message when the page runs outside the desktop window", async () => {
    delete window.__QLMR__;
    await expect(api.listMatters()).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
  });

  it("wraps the matter records under the keys the backend reads", async () => {
    const bridge = installBridge({ create_matter: () => "new-id", edit_matter: () => null, set_role_selection: () => null });
    const fields = { title: "Lease", client: "Acme", governingLaw: "GB-EW", jurisdictions: ["GB-EW", "SG"] };
    await expect(api.createMatter(fields)).resolves.toBe("new-id");
    await api.editMatter("m-2", fields);
    await api.setRoleSelection("drafting", null);
    expect(bridge.calls("create_matter")).toEqual([{ new: fields }]);
    expect(bridge.calls("edit_matter")).toEqual([{ matterId: "m-2", details: fields }]);
    expect(bridge.calls("set_role_selection")).toEqual([{ role: "drafting", selection: null }]);
  });

  it("has one wrapper for each of the 78 commands, each sending its own name", async () => {
    const names: string[] = [];
    window.__QLMR__ = {
      invoke: async (command: string) => {
        names.push(command);
        return null;
      },
      listen: () => () => {},
    };
    const wrappers = Object.values(api) as ((...a: unknown[]) => Promise<unknown>)[];
    for (const call of wrappers) await call("a", "b", "c", "d");
    expect(wrappers).toHaveLength(78);
    expect(new Set(names).size).toBe(78);
    for (const n of names) expect(n).toMatch(/^[a-z]+(_[a-z]+)*$/);
  });
});

describe("listen", () => {
  it("delivers payloads until unsubscribed", () => {
    const bridge = installBridge({});
    const seen: unknown[] = [];
    const stop = listen("table-cell-done", (p) => seen.push(p.cell.state));
    bridge.emit("table-cell-done", { tableId: "t", cell: { rowDocumentId: "r", columnId: "c", state: "done" } });
    stop();
    bridge.emit("table-cell-done", { tableId: "t", cell: { rowDocumentId: "r", columnId: "c", state: "error" } });
    expect(seen).toEqual(["done"]);
  });

  it("subscribes to nothing outside the desktop window", () => {
    delete window.__QLMR__;
    const stop = listen("data-ready", () => {});
    expect(stop).toBeTypeOf("function");
    expect(() => stop()).not.toThrow();
  });
});

describe("errorText", () => {
  it.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [{ code: 3 }, '{"code":3}'],
    [undefined, "undefined"],
  ])("turns %o into %o", (input, text) => {
    expect(errorText(input)).toBe(text);
  });
});

describe("desktop folder dialog", () => {
  it("asks for a folder and gives the chosen path, or null when cancelled", async () => {
    let answer: unknown = "/home/l/Matters/Lease";
    const bridge = installBridge({ "plugin:dialog|open": () => answer });
    await expect(desktop.chooseFolder({ title: "Pick" })).resolves.toBe("/home/l/Matters/Lease");
    answer = null;
    await expect(desktop.chooseFolder()).resolves.toBeNull();
    expect(bridge.calls("plugin:dialog|open")).toEqual([{ directory: true, title: "Pick" }, { directory: true }]);
  });

  it("rejects with the window's text", async () => {
    installBridge({ "plugin:dialog|open": () => Promise.reject("invalid args `title` for command `plugin:dialog|open`") });
    await expect(desktop.chooseFolder()).rejects.toThrow("invalid args `title` for command `plugin:dialog|open`");
  });
});

describe("desktop save dialog", () => {
  it("asks where to save with the given name and file types, and gives the path or null", async () => {
    let answer: unknown = "/home/l/Lease.docx";
    const bridge = installBridge({ "plugin:dialog|save": () => answer });
    const filters = [{ name: "Word document", extensions: ["docx"] }];
    await expect(desktop.chooseSavePath({ title: "Export", defaultPath: "Lease.docx", filters })).resolves.toBe("/home/l/Lease.docx");
    // A cancelled dialog answers null; an empty path is no choice either.
    for (answer of [null, ""]) await expect(desktop.chooseSavePath()).resolves.toBeNull();
    expect(bridge.calls("plugin:dialog|save")).toEqual([{ title: "Export", defaultPath: "Lease.docx", filters }, {}, {}]);
  });
});

describe("bytesFromJson", () => {
  it("turns the backend's numbers into bytes", () => {
    expect(Array.from(bytesFromJson([97, 98, 99, 0, 255]))).toEqual([97, 98, 99, 0, 255]);
    expect(bytesFromJson([])).toHaveLength(0);
  });

  it.each([[[256]], [[-1]], [[1.5]], [["1"]], [null], [{ length: 1 }]])("refuses %o", (value) => {
    expect(() => bytesFromJson(value)).toThrow(BYTES_MALFORMED_MESSAGE);
  });
});
