// Validates a discovery document (standard input) with ajv against the part of the OpenRPC
// 1.3 meta-schema the document uses, then checks that every "$ref" names a component schema.
// Prints "valid" or the errors.
'use strict';
const Ajv = require('ajv');

const schemaOrBoolean = { oneOf: [{ $ref: '#/definitions/jsonSchema' }, { type: 'boolean' }] };
const metaSchema = {
  $schema: 'http://json-schema.org/draft-07/schema#',
  type: 'object',
  required: ['openrpc', 'info', 'methods'],
  additionalProperties: false,
  patternProperties: { '^x-': true },
  properties: {
    openrpc: { type: 'string', pattern: '^1\\.3\\.\\d+$' },
    info: {
      type: 'object',
      required: ['title', 'version'],
      additionalProperties: false,
      patternProperties: { '^x-': true },
      properties: {
        title: { type: 'string' },
        description: { type: 'string' },
        termsOfService: { type: 'string' },
        version: { type: 'string' },
        contact: { type: 'object' },
        license: { type: 'object' },
      },
    },
    servers: { type: 'array' },
    methods: { type: 'array', items: { $ref: '#/definitions/method' } },
    components: {
      type: 'object',
      additionalProperties: false,
      patternProperties: { '^x-': true },
      properties: {
        schemas: { type: 'object', additionalProperties: { $ref: '#/definitions/jsonSchema' } },
        contentDescriptors: { type: 'object' },
        examples: { type: 'object' },
        links: { type: 'object' },
        errors: { type: 'object' },
        examplePairingObjects: { type: 'object' },
        tags: { type: 'object' },
      },
    },
    externalDocs: { type: 'object' },
  },
  definitions: {
    jsonSchema: {
      type: 'object',
      properties: {
        $ref: { type: 'string' },
        type: {
          anyOf: [
            { $ref: '#/definitions/simpleType' },
            { type: 'array', items: { $ref: '#/definitions/simpleType' }, minItems: 1, uniqueItems: true },
          ],
        },
        enum: { type: 'array', items: true },
        items: { anyOf: [schemaOrBoolean, { type: 'array', items: schemaOrBoolean }] },
        properties: { type: 'object', additionalProperties: schemaOrBoolean },
        required: { type: 'array', items: { type: 'string' } },
        description: { type: 'string' },
        title: { type: 'string' },
      },
    },
    simpleType: { enum: ['array', 'boolean', 'integer', 'null', 'number', 'object', 'string'] },
    contentDescriptor: {
      type: 'object',
      required: ['name', 'schema'],
      additionalProperties: false,
      patternProperties: { '^x-': true },
      properties: {
        name: { type: 'string', minLength: 1 },
        description: { type: 'string' },
        summary: { type: 'string' },
        schema: { $ref: '#/definitions/jsonSchema' },
        required: { type: 'boolean' },
        deprecated: { type: 'boolean' },
      },
    },
    method: {
      type: 'object',
      required: ['name', 'params'],
      additionalProperties: false,
      patternProperties: { '^x-': true },
      properties: {
        name: { type: 'string', minLength: 1 },
        description: { type: 'string' },
        summary: { type: 'string' },
        servers: { type: 'array' },
        tags: { type: 'array' },
        paramStructure: { type: 'string', enum: ['by-position', 'by-name', 'either'] },
        params: { type: 'array', items: { $ref: '#/definitions/contentDescriptor' } },
        result: { $ref: '#/definitions/contentDescriptor' },
        errors: { type: 'array' },
        links: { type: 'array' },
        examples: { type: 'array' },
        deprecated: { type: 'boolean' },
        externalDocs: { type: 'object' },
      },
    },
  },
};

let input = '';
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  const document = JSON.parse(input);
  const ajv = new Ajv({ strict: false, allErrors: true });
  const validate = ajv.compile(metaSchema);
  const problems = [];
  if (!validate(document)) problems.push(ajv.errorsText(validate.errors));
  // Each component schema must itself compile as JSON Schema, and every reference resolve.
  const schemas = (document.components && document.components.schemas) || {};
  ajv.addSchema({ $id: 'https://velmora.invalid/discovery', components: { schemas } });
  for (const name of Object.keys(schemas)) {
    try {
      ajv.compile({ $ref: `https://velmora.invalid/discovery#/components/schemas/${name}` });
    } catch (e) {
      problems.push(`${name}: ${e.message}`);
    }
  }
  const walk = (node, where) => {
    if (Array.isArray(node)) return node.forEach((child, i) => walk(child, `${where}/${i}`));
    if (node === null || typeof node !== 'object') return;
    for (const [key, value] of Object.entries(node)) {
      if (key === '$ref') {
        const match = /^#\/components\/schemas\/(.+)$/.exec(value);
        if (!match || !(match[1] in schemas)) problems.push(`${where}: unresolved ${value}`);
      } else {
        walk(value, `${where}/${key}`);
      }
    }
  };
  walk(document, '');
  process.stdout.write(problems.length ? problems.join('\n') + '\n' : 'valid\n');
});
