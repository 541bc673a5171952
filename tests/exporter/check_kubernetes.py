#!/usr/bin/python3
"""The Kubernetes manifests of data/exporter/kubernetes, checked.

Every object against the API's OpenAPI schema (check_kubernetes.mjs, with
the npm packages kubernetes-models and @kubernetes-models/prometheus-operator
found in NODE_MODULES), and what the exporter needs of them: the render
nodes mapped, CAP_PERFMON and nothing else, a seccomp profile that allows
perf_event_open, the listen address, the port the ServiceMonitor scrapes, the
node's name as a label, the job name the alerts expect. Also cases that must
fail, so that the schema check is known to look.

Usage: check_kubernetes.py MANIFEST-DIR NODE_MODULES
"""
import copy
import json
import subprocess
import sys

import yaml

HERE = sys.path[0]


def schema_check(objects, modules):
    run = subprocess.run(["node", f"{HERE}/check_kubernetes.mjs", modules], input=json.dumps(objects),
                         capture_output=True, text=True)
    return run.returncode == 0, (run.stdout + run.stderr).strip()


def main():
    directory, modules = sys.argv[1], sys.argv[2]
    problems = []

    def need(condition, what):
        if not condition:
            problems.append(what)

    objects = []
    for name in ("orvik-exporter-daemonset.yaml", "orvik-exporter-servicemonitor.yaml"):
        with open(f"{directory}/{name}", encoding="utf-8") as stream:
            objects += [doc for doc in yaml.safe_load_all(stream) if doc]
    by_kind = {doc["kind"]: doc for doc in objects}
    need(set(by_kind) == {"Service", "DaemonSet", "ServiceMonitor"}, f"objects: {sorted(by_kind)}")

    ok, text = schema_check(objects, modules)
    print(text)
    need(ok, "an object does not match the API's schema")

    # Objects the schema must refuse: a port as text, a DaemonSet without
    # its selector, a scrape interval that is no duration.
    daemonset, monitor = by_kind["DaemonSet"], by_kind["ServiceMonitor"]
    wrong_port = copy.deepcopy(daemonset)
    wrong_port["spec"]["template"]["spec"]["containers"][0]["ports"][0]["containerPort"] = "9739"
    no_selector = copy.deepcopy(daemonset)
    del no_selector["spec"]["selector"]
    wrong_interval = copy.deepcopy(monitor)
    wrong_interval["spec"]["endpoints"][0]["interval"] = "fifteen seconds"
    for case, what in ((wrong_port, "a port as text"), (no_selector, "no selector"),
                       (wrong_interval, "an interval that is no duration")):
        refused, _ = schema_check([case], modules)
        need(not refused, f"the schema check accepts {what}")

    pod = daemonset["spec"]["template"]["spec"]
    need(daemonset["spec"]["selector"]["matchLabels"].items() <= daemonset["spec"]["template"]["metadata"]["labels"].items(),
         "the DaemonSet's selector does not match its pods")
    (container,) = pod["containers"]
    need("--web.listen-address=:9739" in container.get("args", []), "no --web.listen-address=:9739")
    ports = {port["name"]: port for port in container.get("ports", [])}
    need(ports.get("metrics", {}).get("containerPort") == 9739, "no port metrics 9739")
    security = container.get("securityContext", {})
    need(security.get("capabilities", {}).get("drop") == ["ALL"], "capabilities not all dropped")
    need(security.get("capabilities", {}).get("add") == ["PERFMON"], "CAP_PERFMON not the one capability added")
    need(security.get("privileged") is False and security.get("allowPrivilegeEscalation") is False,
         "privileged, or privilege escalation allowed")
    need(security.get("readOnlyRootFilesystem") is True, "root file system writable")
    profile = security.get("seccompProfile", {})
    need(profile.get("type") == "Localhost" and profile.get("localhostProfile", "").endswith("orvik-exporter-seccomp.json"),
         "no Localhost seccomp profile orvik-exporter-seccomp.json")
    mounts = {mount["name"]: mount for mount in container.get("volumeMounts", [])}
    volumes = {volume["name"]: volume for volume in pod.get("volumes", [])}
    dri = [name for name, mount in mounts.items() if mount["mountPath"] == "/dev/dri"]
    need(len(dri) == 1 and volumes.get(dri[0], {}).get("hostPath", {}).get("path") == "/dev/dri",
         "/dev/dri is not the host's /dev/dri")
    need(any(e.get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") == "spec.nodeName" for e in container.get("env", [])),
         "the node's name is not given to the pod")

    service = by_kind["Service"]
    need(service["spec"]["selector"].items() <= daemonset["spec"]["template"]["metadata"]["labels"].items(),
         "the Service selects no pod of the DaemonSet")
    need(any(p["name"] == "metrics" and p["targetPort"] in ("metrics", 9739) for p in service["spec"]["ports"]),
         "the Service has no port metrics")
    need(monitor["spec"]["selector"]["matchLabels"].items() <= service["metadata"]["labels"].items(),
         "the ServiceMonitor selects no Service")
    need(service["metadata"]["labels"].get(monitor["spec"].get("jobLabel", "")) == "orvik",
         "the scrape job is not called orvik (the alerting rules' job)")
    (endpoint,) = monitor["spec"]["endpoints"]
    need(endpoint["port"] == "metrics", "the ServiceMonitor scrapes another port")
    need(any(r.get("sourceLabels") == ["__meta_kubernetes_pod_node_name"] and r.get("targetLabel") == "node"
             for r in endpoint.get("relabelings", [])), "the node's name is not the label node")

    with open(f"{directory}/orvik-exporter-seccomp.json", encoding="utf-8") as stream:
        seccomp = json.load(stream)
    need(seccomp.get("defaultAction") == "SCMP_ACT_ERRNO", "the seccomp profile allows by default")
    allowed = {name for rule in seccomp.get("syscalls", []) if rule.get("action") == "SCMP_ACT_ALLOW"
               for name in rule.get("names", [])}
    for name in ("perf_event_open", "openat", "read", "ioctl", "accept4", "epoll_wait", "execve", "exit_group"):
        need(name in allowed, f"the seccomp profile refuses {name}")
    need("SCMP_ARCH_X86_64" in seccomp.get("architectures", []), "the seccomp profile names no x86-64")

    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print("ok: the DaemonSet, Service, ServiceMonitor and seccomp profile hold what the exporter needs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
