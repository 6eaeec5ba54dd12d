// Records exchanged with the bound App object, as the back end writes them (lower camel-case keys).
// Lists arrive as arrays; the fields typed `| null` are the few that may arrive as null. They are
// generated with the method bindings from the records manifest, src/app/records.json.
export * from './models.gen';
