// nodescan: shows the media device nodes of the machine, grouped by physical
// device, the nodes associated with one node, or the list as JSON.
#include "get_media_devices.h"
#include "nodescan_list.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>

namespace {

enum exit_code { found = 0, nothing_found = 1, usage_error = 2 };

void usage(FILE *out)
{
	fputs("Usage: nodescan [--sysfs-root DIR] [--json | --assoc NODE]\n"
	      "  (no option)      list the media nodes, grouped by physical device\n"
	      "  --assoc NODE     list the nodes of NODE's device (NODE: a name or a /dev path)\n"
	      "  --json           list the media nodes as JSON\n"
	      "  --sysfs-root DIR read the sysfs tree under DIR instead of /sys\n"
	      "Exit status: 0 when something was found, 1 when nothing was, 2 on a usage error.\n",
	      out);
}

void print_json_string(const char *s)
{
	putchar('"');
	for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
		if (*p == '"' || *p == '\\')
			printf("\\%c", *p);
		else if (*p < 0x20)
			printf("\\u%04x", *p);
		else
			putchar(*p);
	}
	putchar('"');
}

int print_json(void *list)
{
	unsigned int n = nodescan_count(list);
	printf("[");
	for (unsigned int i = 0; i < n; i++) {
		nodescan_entry_view e;
		nodescan_entry_at(list, i, &e);
		printf(i ? ",\n  {" : "\n  {");
		printf("\"device\": ");
		print_json_string(e.device);
		printf(", \"node\": ");
		print_json_string(e.node);
		printf(", \"type\": ");
		print_json_string(media_device_type(e.type));
		printf(", \"bus\": ");
		print_json_string(nodescan_bus_name(e.bus));
		printf(", \"major\": %u, \"minor\": %u}", e.major, e.minor);
	}
	printf(n ? "\n]\n" : "]\n");
	return n ? found : nothing_found;
}

bool device_has_node(void *list, const char *device, const char *node)
{
	unsigned int n = nodescan_count(list);
	for (unsigned int i = 0; i < n; i++) {
		nodescan_entry_view e;
		nodescan_entry_at(list, i, &e);
		if (!strcmp(e.device, device) && !strcmp(e.node, node))
			return true;
	}
	return false;
}

// Prints every other node of the device (or devices) that hold a node of
// this name.
int print_associated(void *list, const char *seek)
{
	const char *slash = strrchr(seek, '/');
	const char *name = slash ? slash + 1 : seek;
	unsigned int n = nodescan_count(list);
	bool known = false, any = false;
	for (unsigned int i = 0; i < n; i++) {
		nodescan_entry_view e;
		nodescan_entry_at(list, i, &e);
		if (!strcmp(e.node, name)) {
			known = true;
			continue;
		}
		if (device_has_node(list, e.device, name)) {
			printf("%s (%s)\n", e.node, media_device_type(e.type));
			any = true;
		}
	}
	if (!known)
		fprintf(stderr, "nodescan: no media node named %s\n", name);
	else if (!any)
		fprintf(stderr, "nodescan: %s has no associated nodes\n", name);
	return any ? found : nothing_found;
}

} // namespace

int main(int argc, char **argv)
{
	static const struct option options[] = {
		{"assoc", required_argument, NULL, 'a'},
		{"json", no_argument, NULL, 'j'},
		{"sysfs-root", required_argument, NULL, 'r'},
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	const char *assoc = NULL;
	bool json = false;
	int opt;
	while ((opt = getopt_long(argc, argv, "h", options, NULL)) != -1) {
		switch (opt) {
		case 'a':
			assoc = optarg;
			break;
		case 'j':
			json = true;
			break;
		case 'r':
			if (nodescan_set_sysfs_root(optarg)) {
				fprintf(stderr, "nodescan: sysfs root too long\n");
				return usage_error;
			}
			break;
		case 'h':
			usage(stdout);
			return found;
		default:
			usage(stderr);
			return usage_error;
		}
	}
	if (optind < argc || (json && assoc)) {
		usage(stderr);
		return usage_error;
	}

	void *list = discover_media_devices();
	int rc;
	if (json) {
		rc = print_json(list);
	} else if (!list) {
		fprintf(stderr, "nodescan: no media devices found\n");
		rc = nothing_found;
	} else if (assoc) {
		rc = print_associated(list, assoc);
	} else {
		display_media_devices(list);
		rc = found;
	}
	free_media_devices(list);
	return rc;
}
