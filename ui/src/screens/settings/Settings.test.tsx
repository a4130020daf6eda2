import { describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { SettingsScreen } from "./Settings";
import { installBridge, type Handlers } from "../../test/fakeBridge";
import { focusMark } from "../../test/focusMark";
import type { DeploymentSettings, KeyStatus, ModelInfo, ProviderSelection, RoleAssignment } from "../../api/types";

const GOOD_KEY = "sk-good-8c1f2e";

// A backend that keeps keys and settings as the commands change them.
function backend(overrides: Handlers = {}) {
  const keys: Record<string, KeyStatus> = {
    anthropic: { status: "notSet" },
    gemini: { status: "set", source: "env" },
    openai: { status: "set", source: "keychain" },
    fireworks: { status: "unavailable", detail: "Couldn't access platform secure storage: no bus" },
  };
  const settings: DeploymentSettings = { modelTier: "desktopByok", roleSelections: [], corpusMode: "none" };
  const models: Record<string, ModelInfo[]> = {
    anthropic: [{ id: "claude-a", displayName: "Claude A", supportsImageInput: true, contextWindow: 200000 }, { id: "claude-b" }],
    openai: [{ id: "gpt-x", displayName: "GPT X", supportsTools: true }, { id: "gpt-y" }],
  };
  const roles = (): RoleAssignment[] =>
    (["conversation", "extraction", "drafting", "reading"] as const).map((role) => {
      const entry = settings.roleSelections.find((r) => r.role === role);
      return entry
        ? { role, provider: entry.selection.provider, model: entry.selection.model, source: "pinned", dispatched: true }
        : { role, provider: "", source: "providerDefault", dispatched: true };
    });
  const bridge = installBridge({
    get_deployment_settings: () => structuredClone(settings),
    list_provider_key_states: () => Object.entries(keys).map(([provider, status]) => ({ provider, status })),
    list_model_roles: () => roles(),
    list_provider_models: ({ provider }) =>
      keys[provider as string].status === "notSet"
        ? Promise.reject(`No API key for ${provider}. Add one in Settings → Model access, or set X.`)
        : (models[provider as string] ?? []),
    set_provider_key: ({ provider, key }) => {
      if (key !== GOOD_KEY) return Promise.reject(`key verification failed for provider: Incorrect API key provided: ${key}`);
      keys[provider as string] = { status: "set", source: "keychain" };
      if (!settings.providerSelection) settings.providerSelection = { provider: provider as string, model: "" };
      return null;
    },
    delete_provider_key: ({ provider }) => {
      keys[provider as string] = { status: "notSet" };
      return null;
    },
    set_role_selection: ({ role, selection }) => {
      settings.roleSelections = settings.roleSelections.filter((r) => r.role !== role);
      if (selection) settings.roleSelections.push({ role: role as RoleAssignment["role"], selection: selection as ProviderSelection });
      return null;
    },
    set_model_tier: ({ tier }) => {
      settings.modelTier = tier as DeploymentSettings["modelTier"];
      return null;
    },
    set_corpus_mode: ({ mode }) => {
      settings.corpusMode = mode as DeploymentSettings["corpusMode"];
      return null;
    },
    list_connectors: () => [],
    ...overrides,
  });
  return { bridge, keys, settings };
}

const card = (provider: string) => screen.getAllByTestId("provider-card").find((c) => c.dataset.provider === provider)!;
const row = (role: string) => screen.getAllByTestId("role-row").find((r) => r.dataset.role === role)!;

describe("settings: provider keys", () => {
  it("shows each provider's key state, offering to delete only a stored key", async () => {
    backend();
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    const states = screen.getAllByTestId("provider-card").map((c) => {
      const s = within(c).getByTestId("key-state");
      return [c.dataset.provider, s.dataset.status, s.dataset.source, !!within(c).queryByTestId("key-delete")];
    });
    expect(states).toEqual([
      ["anthropic", "notSet", undefined, false],
      ["gemini", "set", "env", false],
      ["openai", "set", "keychain", true],
      ["fireworks", "unavailable", undefined, false],
    ]);
    expect(within(card("gemini")).getByTestId("key-state")).toHaveTextContent("GEMINI_API_KEY");
    expect(within(card("fireworks")).getByTestId("key-detail")).toHaveTextContent("Couldn't access platform secure storage: no bus");
    expect(within(card("anthropic")).getByTestId("key-input")).toHaveAttribute("type", "password");
  });

  it("shows a provider whose key is refused as not ready once its list is read", async () => {
    const refused = "OpenAI did not accept this key — check it in Settings";
    backend({ list_provider_models: () => Promise.reject(refused) });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    const state = within(card("openai")).getByTestId("key-state");
    expect(state).toHaveAttribute("data-ready", "true");
    await user.click(within(card("openai")).getByTestId("models-toggle"));
    await waitFor(() => expect(state).toHaveAttribute("data-ready", "false"));
    expect(state).toHaveAttribute("data-status", "set");
    expect(state).toHaveTextContent("not ready");
    expect(within(card("openai")).getByTestId("key-detail")).toHaveTextContent(refused);
  });

  it("shows a key refused when the program read the provider's models as not ready without opening the list", async () => {
    const refused = "Google Gemini did not accept this key — check it in Settings";
    const { keys } = backend();
    keys.gemini = { status: "set", source: "env", refused };
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    const state = within(card("gemini")).getByTestId("key-state");
    expect(state).toHaveAttribute("data-ready", "false");
    expect(state).toHaveTextContent("not ready");
    expect(within(card("gemini")).getByTestId("key-detail")).toHaveTextContent(refused);
  });

  it("verifies and saves a key, empties the field and never shows the key again", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    const { container } = render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    const input = within(card("anthropic")).getByTestId("key-input");
    await user.type(input, `${GOOD_KEY}{Enter}`);

    expect(await within(card("anthropic")).findByTestId("key-done")).toHaveTextContent("accepted by Anthropic and saved");
    expect(bridge.calls("set_provider_key")).toEqual([{ provider: "anthropic", key: GOOD_KEY }]);
    expect(input).toHaveValue("");
    await waitFor(() => expect(within(card("anthropic")).getByTestId("key-state")).toHaveAttribute("data-source", "keychain"));
    // The first key also made its provider the overall one.
    expect(await screen.findByTestId("overall-selection")).toHaveTextContent("Anthropic");
    expect(container.innerHTML).not.toContain(GOOD_KEY);
  });

  it("shows the provider's refusal without the key, stores nothing and empties the field", async () => {
    const { keys } = backend();
    const user = userEvent.setup();
    const { container } = render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    const input = within(card("anthropic")).getByTestId("key-input");
    await user.type(input, "sk-wrong-77{Enter}");

    const alert = await within(card("anthropic")).findByRole("alert");
    expect(alert).toHaveTextContent("key verification failed for provider: Incorrect API key provided: [the key]");
    expect(input).toHaveValue("");
    expect(container.innerHTML).not.toContain("sk-wrong-77");
    expect(keys.anthropic).toEqual({ status: "notSet" });
    expect(within(card("anthropic")).getByTestId("key-state")).toHaveAttribute("data-status", "notSet");
  });

  it("reads a provider's models again once its key is saved", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<SettingsScreen />);
    const routing = await screen.findByTestId("routing");
    await user.selectOptions(within(routing).getByTestId("routing-provider"), "anthropic");
    // Without a key the list cannot be read; the field still takes any model id.
    expect(await within(routing).findByTestId("model-list-failure")).toHaveTextContent("No API key for anthropic.");
    expect(within(routing).queryByRole("alert")).not.toBeInTheDocument();

    await user.type(within(card("anthropic")).getByTestId("key-input"), `${GOOD_KEY}{Enter}`);
    await waitFor(() => expect(within(routing).queryByTestId("model-list-failure")).not.toBeInTheDocument());
    await waitFor(() => expect(routing.querySelectorAll("datalist option")).toHaveLength(2));
    expect(bridge.calls("list_provider_models").filter((a) => a?.provider === "anthropic")).toHaveLength(2);
  });

  it("asks for the key before sending a blank one", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    await user.type(within(card("anthropic")).getByTestId("key-input"), "   {Enter}");
    expect(within(card("anthropic")).getByText("Paste the key first.")).toBeInTheDocument();
    expect(bridge.calls("set_provider_key")).toEqual([]);
  });

  it("deletes a stored key after asking, and shows a refusal to delete", async () => {
    let refuse = false;
    const { bridge } = backend({
      delete_provider_key: () => (refuse ? Promise.reject("key store backend error: Platform secure storage failure: locked") : null),
    });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    refuse = true;
    await user.click(within(card("openai")).getByTestId("key-delete"));
    await user.click(screen.getByTestId("confirm-ok"));
    expect(await within(card("openai")).findByRole("alert")).toHaveTextContent("key store backend error: Platform secure storage failure: locked");

    refuse = false;
    await user.click(within(card("openai")).getByTestId("key-delete"));
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("delete_provider_key")).toHaveLength(1);
    await user.click(within(card("openai")).getByTestId("key-delete"));
    await user.click(screen.getByTestId("confirm-ok"));
    expect(await within(card("openai")).findByTestId("key-done")).toHaveTextContent("The stored key was deleted.");
    expect(within(card("openai")).getByTestId("key-input")).toHaveFocus();
    expect(bridge.calls("delete_provider_key")).toEqual([{ provider: "openai" }, { provider: "openai" }]);
  });

  it("lists a provider's models, and shows why a list cannot be read", async () => {
    backend();
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("provider-card");
    await user.click(within(card("openai")).getByTestId("models-toggle"));
    const listed = await within(card("openai")).findAllByTestId("model");
    expect(listed.map((m) => m.textContent)).toEqual(["gpt-x — GPT X · uses tools", "gpt-y"]);

    await user.click(within(card("anthropic")).getByTestId("models-toggle"));
    expect(await within(card("anthropic")).findByRole("alert")).toHaveTextContent("No API key for anthropic.");
  });
});

describe("settings: jobs and their models", () => {
  it("shows each job's provider, model and source, and changes a job's model", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("role-row");
    expect(screen.getAllByTestId("role-row").map((r) => r.dataset.role)).toEqual(["conversation", "extraction", "drafting", "reading"]);
    expect(within(row("drafting")).getByTestId("role-model")).toHaveTextContent("None set");
    expect(within(row("drafting")).getByTestId("role-source")).toHaveAttribute("data-source", "providerDefault");

    await user.click(within(row("drafting")).getByTestId("role-change"));
    const editor = screen.getByTestId("role-editor");
    expect(within(editor).queryByTestId("role-clear")).not.toBeInTheDocument();
    await user.selectOptions(within(editor).getByTestId("role-provider-select"), "openai");
    await user.type(within(editor).getByTestId("role-model-input"), "gpt-x");
    await user.click(within(editor).getByTestId("role-save"));

    await waitFor(() => expect(within(row("drafting")).getByTestId("role-model")).toHaveAttribute("data-model", "gpt-x"));
    expect(within(row("drafting")).getByTestId("role-provider")).toHaveAttribute("data-provider", "openai");
    expect(within(row("drafting")).getByTestId("role-source")).toHaveAttribute("data-source", "pinned");
    expect(bridge.calls("set_role_selection")).toEqual([{ role: "drafting", selection: { provider: "openai", model: "gpt-x" } }]);
    expect(screen.queryByTestId("role-editor")).not.toBeInTheDocument();
    expect(within(row("drafting")).getByTestId("role-change")).toHaveFocus();

    // A job's own choice can be cleared.
    await user.click(within(row("drafting")).getByTestId("role-change"));
    await user.click(within(screen.getByTestId("role-editor")).getByTestId("role-clear"));
    await waitFor(() => expect(within(row("drafting")).getByTestId("role-source")).toHaveAttribute("data-source", "providerDefault"));
    expect(bridge.calls("set_role_selection")[1]).toEqual({ role: "drafting", selection: null });
  });

  it("keeps the editor open with the backend's refusal", async () => {
    backend({ set_role_selection: () => Promise.reject("unknown provider `acme` — expected one of: anthropic, gemini, openai, fireworks") });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await screen.findAllByTestId("role-row");
    await user.click(within(row("reading")).getByTestId("role-change"));
    const editor = screen.getByTestId("role-editor");
    await user.click(within(editor).getByTestId("role-save"));
    expect(within(editor).getByText("Give the model's id.")).toBeInTheDocument();
    await user.type(within(editor).getByTestId("role-model-input"), "claude-a");
    await user.click(within(editor).getByTestId("role-save"));
    expect(await within(editor).findByRole("alert")).toHaveTextContent("unknown provider `acme`");
    expect(screen.getByTestId("role-editor")).toBeInTheDocument();
  });
});

describe("settings: routing proposal", () => {
  it("asks a model, shows that it is asking, then takes a proposal job by job", async () => {
    let answer: (routes: unknown) => void = () => {};
    const { bridge } = backend({
      propose_routing: () => new Promise((resolve) => (answer = resolve)),
    });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    const routing = await screen.findByTestId("routing");
    // The first provider with a key is offered first.
    expect(within(routing).getByTestId("routing-provider")).toHaveValue("gemini");
    await user.selectOptions(within(routing).getByTestId("routing-provider"), "anthropic");
    await user.type(within(routing).getByTestId("routing-model"), "claude-a");
    await user.click(within(routing).getByTestId("routing-intent-budget"));
    await user.click(within(routing).getByTestId("routing-ask"));

    expect(within(routing).getByTestId("routing-ask")).toBeDisabled();
    expect(within(routing).getByRole("status")).toHaveTextContent("Asking claude-a for a proposal");
    expect(bridge.calls("propose_routing")).toEqual([{ provider: "anthropic", model: "claude-a", intent: "budget" }]);
    answer([
      { role: "reading", model: "claude-a", reason: "Reads images." },
      { role: "conversation", model: "claude-b", reason: "" },
    ]);

    const routes = await within(routing).findAllByTestId("route-row");
    expect(routes.map((r) => [r.dataset.role, r.dataset.model])).toEqual([["reading", "claude-a"], ["conversation", "claude-b"]]);
    expect(routes[1]).toHaveTextContent("No reason given");
    await user.click(within(routes[0]).getByTestId("route-take"));
    expect(await within(routes[0]).findByTestId("route-in-use")).toBeInTheDocument();
    expect(within(routes[1]).getByTestId("route-take")).toBeInTheDocument();
    // The focus moves on to the next job still to take.
    await waitFor(() => expect(focusMark("route-take", routes[1])).toHaveFocus());
    expect(bridge.calls("set_role_selection")).toEqual([{ role: "reading", selection: { provider: "anthropic", model: "claude-a" } }]);
    await waitFor(() => expect(within(row("reading")).getByTestId("role-model")).toHaveAttribute("data-model", "claude-a"));
  });

  it.each([
    ["a failed call", () => Promise.reject("could not reach anthropic: Connection refused"), "alert", "could not reach anthropic: Connection refused"],
    ["an unusable reply", () => [], "routing-empty", "proposed nothing that fits"],
  ])("shows %s", async (_label, propose, shown, text) => {
    backend({ propose_routing: propose });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    const routing = await screen.findByTestId("routing");
    await user.selectOptions(within(routing).getByTestId("routing-provider"), "anthropic");
    await user.type(within(routing).getByTestId("routing-model"), "claude-a");
    await user.click(within(routing).getByTestId("routing-ask"));
    const found = shown === "alert" ? await within(routing).findByRole("alert") : await within(routing).findByTestId(shown);
    expect(found).toHaveTextContent(text);
    expect(within(routing).queryAllByTestId("route-row")).toHaveLength(0);
  });
});

describe("settings: deployment", () => {
  it("changes the tier and the corpus mode, and shows a refusal", async () => {
    let refuse = false;
    const { bridge, settings } = backend({
      set_corpus_mode: ({ mode }) => {
        if (refuse) return Promise.reject("actor is dead — cannot send message");
        settings.corpusMode = mode as DeploymentSettings["corpusMode"];
        return null;
      },
    });
    const user = userEvent.setup();
    render(<SettingsScreen />);
    const tier = await screen.findByTestId("tier-select");
    expect(screen.getByTestId("overall-selection")).toHaveTextContent("None chosen");
    await user.selectOptions(tier, "serverManagedTeam");
    await waitFor(() => expect(bridge.calls("set_model_tier")).toEqual([{ tier: "serverManagedTeam" }]));
    await waitFor(() => expect(screen.getByTestId("tier-select")).toHaveValue("serverManagedTeam"));

    await user.selectOptions(screen.getByTestId("corpus-select"), "bringYourOwn");
    await waitFor(() => expect(screen.getByTestId("corpus-select")).toHaveValue("bringYourOwn"));
    refuse = true;
    await user.selectOptions(screen.getByTestId("corpus-select"), "quillmereCorpus");
    expect(await screen.findByText("actor is dead — cannot send message")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId("corpus-select")).toHaveValue("bringYourOwn"));
  });

  it("reads a settings record that writes no overall selection as null", async () => {
    backend({ get_deployment_settings: () => ({ modelTier: "desktopByok", providerSelection: null, roleSelections: [], corpusMode: "none" }) });
    render(<SettingsScreen />);
    expect(await screen.findByTestId("overall-selection")).toHaveTextContent("None chosen");
  });
});
