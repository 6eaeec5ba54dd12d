import { Form, Input, Modal } from 'antd';
import { useRef, useState } from 'react';

export interface ProjectFormValues {
  name: string;
  description?: string;
}

interface Props {
  title: string;
  open: boolean;
  initial?: ProjectFormValues;
  /** Resolves when the work is done (the dialog then closes); rejects to keep the dialog open. */
  onSubmit: (values: { name: string; description: string }) => Promise<void>;
  onCancel: () => void;
}

export default function ProjectFormModal({ title, open, initial, onSubmit, onCancel }: Props) {
  const [form] = Form.useForm<ProjectFormValues>();
  const [saving, setSaving] = useState(false);
  // A second click can arrive before the spinning button has rendered; this keeps it to one call.
  const busy = useRef(false);

  const ok = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      let values: ProjectFormValues;
      try {
        values = await form.validateFields();
      } catch {
        return;
      }
      setSaving(true);
      try {
        await onSubmit({ name: values.name, description: values.description ?? '' });
      } catch {
        /* the caller has shown the failure; the dialog stays for a retry */
      } finally {
        setSaving(false);
      }
    } finally {
      busy.current = false;
    }
  };

  return (
    <Modal title={title} open={open} onOk={ok} onCancel={onCancel} confirmLoading={saving} destroyOnHidden maskClosable={false}>
      <Form form={form} layout="vertical" initialValues={initial} preserve={false}>
        <Form.Item
          name="name"
          label="项目名称"
          rules={[
            { required: true, message: '请输入项目名称' },
            { min: 1, max: 50, message: '项目名称长度在1-50个字符' },
          ]}
        >
          <Input placeholder="请输入项目名称" maxLength={50} showCount />
        </Form.Item>
        <Form.Item name="description" label="项目描述">
          <Input.TextArea placeholder="请输入项目描述（可选）" rows={3} maxLength={200} showCount />
        </Form.Item>
      </Form>
    </Modal>
  );
}
