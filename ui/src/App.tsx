import { bridgeAvailable, BRIDGE_MISSING_MESSAGE } from "./api/client";
import { ActivityList } from "./screens/ActivityList";
import { ChatScreen } from "./screens/ChatScreen";
import { DocumentView } from "./screens/DocumentView";
import { DraftScreen } from "./screens/DraftScreen";
import { DraftsList } from "./screens/DraftsList";
import { MatterDetail } from "./screens/MatterDetail";
import { EditMatterScreen, NewMatterScreen } from "./screens/MatterForm";
import { MattersList } from "./screens/MattersList";
import { SettingsScreen } from "./screens/settings/Settings";
import { SystemStatusScreen } from "./screens/SystemStatus";
import { TableScreen } from "./screens/tables/TableScreen";
import { WorkflowScreen, WorkflowsScreen } from "./screens/workflows/Workflows";
import { href, useRoute, type Route } from "./router";

function Screen({ route }: { route: Route }) {
  switch (route.name) {
    case "matters":
      return <MattersList />;
    case "matter-new":
      return <NewMatterScreen />;
    case "matter":
      return <MatterDetail key={route.id} id={route.id} />;
    case "matter-edit":
      return <EditMatterScreen key={route.id} id={route.id} from={route.from} />;
    case "document":
      return <DocumentView key={route.id} matterId={route.matterId} id={route.id} quote={route.quote} from={route.from} notFound={route.notFound} />;
    case "chat":
      return <ChatScreen key={route.matterId} matterId={route.matterId} />;
    case "drafts":
      return <DraftsList key={route.matterId} matterId={route.matterId} />;
    case "draft":
      return <DraftScreen key={route.id} matterId={route.matterId} id={route.id} />;
    case "table":
      return <TableScreen key={route.id} matterId={route.matterId} id={route.id} />;
    case "workflows":
      return <WorkflowsScreen />;
    case "workflow":
      return <WorkflowScreen key={route.id} id={route.id} />;
    case "activity":
      return <ActivityList />;
    case "system":
      return <SystemStatusScreen />;
    case "settings":
      return <SettingsScreen />;
  }
}

const NAV: { label: string; route: Route; section: Route["name"][]; testid: string }[] = [
  { label: "Matters", route: { name: "matters" }, section: ["matters", "matter", "matter-new", "matter-edit", "document", "chat", "drafts", "draft", "table"], testid: "nav-matters" },
  { label: "Workflows", route: { name: "workflows" }, section: ["workflows", "workflow"], testid: "nav-workflows" },
  { label: "Activity", route: { name: "activity" }, section: ["activity"], testid: "nav-activity" },
  { label: "Settings", route: { name: "settings" }, section: ["settings"], testid: "nav-settings" },
  { label: "System", route: { name: "system" }, section: ["system"], testid: "nav-system" },
];

export function App() {
  const route = useRoute();
  return (
    // The document view fills the window and scrolls its two panes on their own.
    <div className={route.name === "document" ? "frame frame-fixed" : "frame"}>
      <a className="skip-link" href="#main" onClick={(e) => { e.preventDefault(); document.getElementById("main")?.focus(); }}>
        Skip to content
      </a>
      <header className="topbar">
        <span className="brand">Quillmere</span>
        <nav aria-label="Main">
          <ul className="nav">
            {NAV.map((item) => {
              const current = item.section.includes(route.name);
              return (
                <li key={item.label}>
                  <a href={href(item.route)} aria-current={current ? "page" : undefined} data-testid={item.testid}>
                    {item.label}
                  </a>
                </li>
              );
            })}
          </ul>
        </nav>
      </header>
      {!bridgeAvailable() && (
        <div className="banner" role="alert">
          {BRIDGE_MISSING_MESSAGE}
        </div>
      )}
      <main id="main" tabIndex={-1} className={route.name === "document" ? "main-document" : undefined}>
        <Screen route={route} />
      </main>
    </div>
  );
}
