// Validates Kubernetes objects (JSON, one array on standard input) against
// the API's OpenAPI schemas as the npm packages kubernetes-models and
// @kubernetes-models/prometheus-operator ship them (types, required fields,
// formats and patterns of every field). Usage: node check_kubernetes.mjs
// NODE_MODULES < objects.json; prints one line per object, exits 1 on the
// first that fails.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { join } from "node:path";

const root = process.argv[2];
const models = {
  "v1/Service": "kubernetes-models/v1/Service.js",
  "apps/v1/DaemonSet": "kubernetes-models/apps/v1/DaemonSet.js",
  "monitoring.coreos.com/v1/ServiceMonitor":
    "@kubernetes-models/prometheus-operator/monitoring.coreos.com/v1/ServiceMonitor.js",
};
const objects = JSON.parse(readFileSync(0, "utf8"));
let failed = 0;
for (const object of objects) {
  const key = `${object.apiVersion}/${object.kind}`;
  const file = models[key];
  if (!file) {
    console.log(`FAIL: no schema for ${key}`);
    failed++;
    continue;
  }
  const module = await import(pathToFileURL(join(root, file)).href);
  const Model = module[object.kind];
  try {
    new Model(object).validate();
    console.log(`ok: ${key} ${object.metadata.name} matches the API's schema`);
  } catch (error) {
    console.log(`FAIL: ${key} ${object.metadata?.name}: ${error.message}`);
    failed++;
  }
}
process.exit(failed ? 1 : 0);
