// A matter's drafts, most recently changed first, and a new draft by its title.

import { useRef, useState, type FormEvent } from "react";
import { api } from "../api/client";
import type { Draft, MatterSummary } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { PageHeading } from "../components/PageHeading";
import { LoadedList } from "../components/LoadedList";
import { useAction } from "../components/useAction";
import { useLoad } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { draftTitleProblem } from "../domain/drafts";
import { href, navigate } from "../router";

function NewDraftForm({ matterId }: { matterId: string }) {
  const [title, setTitle] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const { busy: saving, error, run } = useAction();
  const input = useRef<HTMLInputElement>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const missing = draftTitleProblem(title);
    setProblem(missing);
    if (missing) {
      input.current?.focus();
      return;
    }
    // The screen goes to the new draft, so the button stays busy until then.
    await run(async () => navigate({ name: "draft", matterId, id: (await api.createDraft(matterId, title)).id }), { stayBusy: true });
  };

  return (
    <form className="inline-form new-draft" onSubmit={submit} noValidate aria-label="New draft">
      <label htmlFor="draft-title">New draft</label>
      <input
        id="draft-title"
        ref={input}
        type="text"
        placeholder="Title, e.g. Lease of Unit 4"
        value={title}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? "draft-title-message" : undefined}
        onChange={(e) => {
          setTitle(e.target.value);
          if (problem) setProblem(null);
        }}
        data-testid="draft-title-input"
      />
      <button type="submit" className="button button-primary" disabled={saving} data-testid="draft-create">
        {saving ? "Creating…" : "Create draft"}
      </button>
      {problem && (
        <p id="draft-title-message" className="field-message" data-testid="draft-title-message">
          {problem}
        </p>
      )}
      {error && <ErrorMessage text={error} />}
    </form>
  );
}

export function DraftsList({ matterId }: { matterId: string }) {
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const [drafts, reload] = useLoad<Draft[]>(() => api.listDrafts(matterId), [matterId]);
  const title = matter.data?.matter.title;
  return (
    <section aria-labelledby="drafts-heading">
      <p className="breadcrumb">
        <a href={href({ name: "matter", id: matterId })}>← Back to the matter</a>
      </p>
      <header className="page-header">
        <div>
          {matter.data && <p className="eyebrow mono">{matter.data.matter.matterNumber}</p>}
          <PageHeading id="drafts-heading">Drafts{title ? ` — ${title}` : ""}</PageHeading>
        </div>
      </header>
      <NewDraftForm matterId={matterId} />
      <LoadedList
        load={drafts}
        reload={reload}
        loading="Loading drafts…"
        empty={{ title: "No drafts yet", text: "A draft is written section by section from its brief and the matter's documents." }}
      >
        {(list) => (
          <table className="table" data-testid="drafts">
            <thead>
              <tr>
                <th scope="col">Title</th>
                <th scope="col" className="num">
                  Sections
                </th>
                <th scope="col">Last changed</th>
              </tr>
            </thead>
            <tbody>
              {list.map((d) => (
                <tr key={d.id} data-testid="draft-row" data-draft-id={d.id}>
                  <td>
                    <a href={href({ name: "draft", matterId, id: d.id })}>{d.title.trim() === "" ? "(untitled)" : d.title}</a>
                  </td>
                  <td className="num">{d.sections.length}</td>
                  <td>{absoluteTime(d.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </LoadedList>
    </section>
  );
}
